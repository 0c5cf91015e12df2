#include <sys/mman.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>

#include "common/memory.hpp"

namespace tarv {

void release_pages(const void* begin, std::size_t size) {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(page - 1);
    if (end <= start) return;
    // Advice only: a refusal costs memory, never correctness.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

void return_large_blocks_promptly() {
#if defined(__GLIBC__)
    // Setting either threshold fixes both: glibc stops adjusting them.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace tarv
