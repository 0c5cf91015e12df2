#pragma once
// The bytes between the start and end labels the assembler places around an
// embedded file (.incbin).

#include <cstdint>
#include <span>

namespace tarv::assets {

// The labels belong to no common array, so the size is taken from the
// addresses rather than by pointer subtraction.
inline std::span<const unsigned char> between(const unsigned char* begin, const unsigned char* end) {
    const auto size = reinterpret_cast<std::uintptr_t>(end) - reinterpret_cast<std::uintptr_t>(begin);
    return {begin, static_cast<std::size_t>(size)};
}

}  // namespace tarv::assets
