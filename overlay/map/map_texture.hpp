#pragma once
// The map as the GPU takes it: BC1 (DXT1) blocks with the whole mip chain,
// made from the source picture when the program is built. Start-up only
// checks the small header and hands the blocks to the driver, so nothing is
// decoded and the texture takes an eighth of its RGBA size.
//
// File layout, integers little-endian 32-bit: the magic "TVMP", the version,
// width, height, the number of levels, then each level's size in bytes, then
// the levels' blocks back to back, largest first.

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace tarv {

struct ImageSize {
    int width = 0;
    int height = 0;
};

inline constexpr std::uint32_t MAP_TEXTURE_VERSION = 1;
inline constexpr int MAP_TEXTURE_MAX_SIDE = 16384;

struct MapLevel {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> blocks;
};

struct MapTexture {
    ImageSize size;
    std::vector<MapLevel> levels;  // level 0 first, down to 1 x 1
};

// Bytes of BC1 blocks for one level: 8 per started block of 4 x 4 texels.
std::size_t bc1_level_bytes(int width, int height);
// Levels from width x height down to 1 x 1.
int mip_level_count(ImageSize size);

// Checks the header against the file and points each level at its blocks,
// which stay in `file`.
Result<MapTexture> read_map_texture(std::span<const std::uint8_t> file);

// The file for `levels`, level 0 first; they must form the whole chain.
Result<std::vector<std::uint8_t>> write_map_texture(ImageSize size,
                                                    const std::vector<std::vector<std::uint8_t>>& levels);

}  // namespace tarv
