#pragma once
// The placeholder terrain of the "Gateway" world: an island with coasts,
// shallows, beaches, grass and forest, hills, rocky snow-capped ridges, rivers
// and a faint grid. Every pixel is a pure function of its position and the map
// size, so any band of rows renders to the same bytes on any thread.

#include <cstdint>
#include <span>

namespace tarv::mapgen {

// Renders rows [first_row, first_row + rows) of a size x size map into `out`,
// 3 bytes (R, G, B) per pixel, rows back to back. `out` holds exactly
// rows * size * 3 bytes.
void render_rows(std::uint32_t size, std::uint32_t first_row, std::uint32_t rows, std::span<std::uint8_t> out);

}  // namespace tarv::mapgen
