/*
 * Reads and writes the map texture container without interpreting the blocks themselves. Both
 * directions derive each level's dimensions and byte count from the map's width and height through
 * the same helpers; the stored level count and sizes are only compared with that result. A file is
 * therefore accepted only if it matches to the last byte, and levels returned by the reader are
 * views into the caller's bytes.
 */
#include "overlay/map/map_texture.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

namespace tarv {
namespace {

constexpr std::array<std::uint8_t, 4> MAGIC = {'T', 'V', 'M', 'P'};
// Four magic bytes plus four 32-bit fields; the table of level sizes starts here.
// max_map_texture_bytes repeats this 20 as a literal, so the two must change together.
constexpr std::size_t FIXED_HEADER = 20;

// Does no bounds check: the caller must already know that at + 4 bytes are present. Each byte is
// widened before shifting, since a promoted int shifted by 24 could reach the sign bit.
std::uint32_t read_u32(std::span<const std::uint8_t> file, std::size_t at) {
    return static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8 |
           static_cast<std::uint32_t>(file[at + 2]) << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24;
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// In a map that isn't square the shorter side runs out first: 8 x 2 at level 2 gives 2 >> 2 = 0,
// held at 1.
int level_side(int side, int level) { return std::max(1, side >> level); }

}  // namespace

// Partial blocks count whole: 5 x 4 texels take 2 blocks, 16 bytes, and a 1 x 1 level still takes
// 8.
std::size_t bc1_level_bytes(int width, int height) {
    return static_cast<std::size_t>((width + 3) / 4) * static_cast<std::size_t>((height + 3) / 4) * 8;
}

// The longer side sets the count, halving with the same rounding down as level_side: 5, 2, 1 makes
// 3 levels.
int mip_level_count(ImageSize size) {
    int levels = 1;
    for (int side = std::max(size.width, size.height); side > 1; side >>= 1) ++levels;
    return levels;
}

Result<MapTexture> read_map_texture(std::span<const std::uint8_t> file) {
    if (file.size() < FIXED_HEADER)
        return fail(fmt::format("map texture of {} bytes is shorter than its header", file.size()));
    if (!std::equal(MAGIC.begin(), MAGIC.end(), file.begin())) return fail("not a map texture (bad magic)");
    const std::uint32_t version = read_u32(file, 4);
    if (version != MAP_TEXTURE_VERSION) {
        return fail(fmt::format("map texture version {}, this program reads version {}", version, MAP_TEXTURE_VERSION));
    }
    const std::uint32_t width = read_u32(file, 8);
    const std::uint32_t height = read_u32(file, 12);
    // Tested while still unsigned, so a huge stored value is refused here instead of turning
    // negative in the casts to int below.
    if (width == 0 || height == 0 || width > MAP_TEXTURE_MAX_SIDE || height > MAP_TEXTURE_MAX_SIDE) {
        return fail(
            fmt::format("map texture of {} x {} texels is outside 1..{} a side", width, height, MAP_TEXTURE_MAX_SIDE));
    }
    const ImageSize size{static_cast<int>(width), static_cast<int>(height)};
    const std::uint32_t levels = read_u32(file, 16);
    const int expected_levels = mip_level_count(size);
    if (levels != static_cast<std::uint32_t>(expected_levels)) {
        return fail(fmt::format("map texture of {} x {} has {} levels, not the {} of a whole mip chain", width, height,
                                levels, expected_levels));
    }
    // For a 4 x 4 map with 3 levels the blocks start at 20 + 12 = 32, and three levels of 8 bytes
    // end the file at 56.
    std::size_t offset = FIXED_HEADER + 4 * static_cast<std::size_t>(levels);
    if (file.size() < offset) return fail(fmt::format("map texture truncated in its header ({} bytes)", file.size()));

    MapTexture texture{size, {}};
    for (int level = 0; level < expected_levels; ++level) {
        const int w = level_side(size.width, level);
        const int h = level_side(size.height, level);
        const std::uint32_t stored = read_u32(file, FIXED_HEADER + 4 * static_cast<std::size_t>(level));
        const std::size_t needed = bc1_level_bytes(w, h);
        if (stored != needed) {
            return fail(fmt::format("map texture level {} ({} x {}) holds {} bytes instead of {}", level, w, h, stored,
                                    needed));
        }
        // offset never exceeds the file size here, so the subtraction can't wrap.
        if (file.size() - offset < needed) {
            return fail(
                fmt::format("map texture truncated at level {}: {} bytes of {}", level, file.size(), offset + needed));
        }
        texture.levels.push_back(MapLevel{w, h, file.subspan(offset, needed)});
        offset += needed;
    }
    if (offset != file.size()) {
        return fail(fmt::format("map texture has {} bytes after its last level", file.size() - offset));
    }
    return texture;
}

Result<std::vector<std::uint8_t>> write_map_texture(ImageSize size,
                                                    const std::vector<std::vector<std::uint8_t>>& levels) {
    if (size.width <= 0 || size.height <= 0 || size.width > MAP_TEXTURE_MAX_SIDE ||
        size.height > MAP_TEXTURE_MAX_SIDE) {
        return fail(
            fmt::format("map of {} x {} is outside 1..{} a side", size.width, size.height, MAP_TEXTURE_MAX_SIDE));
    }
    if (levels.size() != static_cast<std::size_t>(mip_level_count(size))) {
        return fail(fmt::format("{} levels given, a {} x {} map needs {}", levels.size(), size.width, size.height,
                                mip_level_count(size)));
    }
    std::vector<std::uint8_t> out(MAGIC.begin(), MAGIC.end());
    append_u32(out, MAP_TEXTURE_VERSION);
    append_u32(out, static_cast<std::uint32_t>(size.width));
    append_u32(out, static_cast<std::uint32_t>(size.height));
    append_u32(out, static_cast<std::uint32_t>(levels.size()));
    // The size table has to be complete before the first block is appended, hence a separate pass
    // over the levels.
    for (std::size_t level = 0; level < levels.size(); ++level) {
        const int l = static_cast<int>(level);
        const std::size_t needed = bc1_level_bytes(level_side(size.width, l), level_side(size.height, l));
        if (levels[level].size() != needed) {
            return fail(fmt::format("level {} has {} bytes instead of {}", level, levels[level].size(), needed));
        }
        append_u32(out, static_cast<std::uint32_t>(needed));
    }
    for (const auto& level : levels) out.insert(out.end(), level.begin(), level.end());
    return out;
}

}  // namespace tarv
