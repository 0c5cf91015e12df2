#include <sys/mman.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdlib>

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

void* allocate_large_block(std::size_t size) {
#if defined(MADV_HUGEPAGE)
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    if (size >= HUGE_PAGE) {
        // aligned_alloc wants a multiple of the alignment.
        const std::size_t rounded = (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        void* block = std::aligned_alloc(HUGE_PAGE, rounded);
        // Advice only: without it the block is the same, in small pages.
        if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
        return block;
    }
#endif
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace tarv
