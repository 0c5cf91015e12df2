#pragma once
// Memory the program no longer needs, handed back to the system.

#include <cstddef>

namespace tarv {

// Drops the whole pages inside [begin, begin + size) from the process's
// resident memory. Only for read-only data backed by the program file: the
// system reads the pages back in if they are touched again.
void release_pages(const void* begin, std::size_t size);

}  // namespace tarv
