#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "common/memory.hpp"

namespace tarv {

void release_pages(const void* begin, std::size_t size) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const auto page = static_cast<std::uintptr_t>(info.dwPageSize);
    const auto start = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(page - 1);
    if (end <= start) return;
    // Unlocking pages that were never locked takes them out of the working
    // set; the call then reports ERROR_NOT_LOCKED, which is the point.
    VirtualUnlock(reinterpret_cast<void*>(start), end - start);
}

// The Windows heap already gives blocks above about 1 MiB their own virtual
// allocation, released when they are freed.
void return_large_blocks_promptly() {}

// Large pages on Windows need a privilege players do not hold.
void* allocate_large_block(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

}  // namespace tarv
