#pragma once
// A PNG encoder for large 8-bit RGB images that renders, filters and
// compresses bands of rows on several threads. Each band is its own deflate
// stream, ended with a sync flush and joined into one zlib stream, so the
// file's bytes depend on the image alone, never on the number of threads.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace tarv::mapgen {

// Fills `out` (rows * width * 3 bytes) with rows [first_row, first_row + rows).
// Called concurrently from several threads.
using RowRenderer = std::function<void(std::uint32_t first_row, std::uint32_t rows, std::span<std::uint8_t> out)>;

// Rows per independently compressed band.
inline constexpr std::uint32_t BAND_ROWS = 128;

Result<std::vector<std::uint8_t>> encode_png_rgb8(std::uint32_t width, std::uint32_t height, const RowRenderer& render,
                                                  unsigned threads);

}  // namespace tarv::mapgen
