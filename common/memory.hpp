#pragma once
// Memory the program no longer needs, handed back to the system.

#include <cstddef>

namespace tarv {

// Drops the whole pages inside [begin, begin + size) from the process's
// resident memory. Only for read-only data backed by the program file: the
// system reads the pages back in if they are touched again.
void release_pages(const void* begin, std::size_t size);

// Makes large blocks go back to the system as soon as they are freed. The
// C library otherwise learns from the first freed large block to keep
// blocks up to twice its size, so every 4 MiB response (an error page, a
// refused endless body) left about 8 MiB resident for good. Call first
// thing in main.
void return_large_blocks_promptly();

// A block for a large buffer that is written once from end to end (an
// unpacked file), freed with std::free. On Linux it is backed by huge pages
// where the system allows them: a page fault for every 4 KiB took 40 % of
// the map's unpacking. Null when there is no memory.
void* allocate_large_block(std::size_t size);

}  // namespace tarv
