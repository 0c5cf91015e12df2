/*
 * Checks the texture file format that holds a chain of block-compressed mip levels. The first test
 * pins the size arithmetic, and the others build on it through numbered_levels, which makes a full
 * chain with a different fill byte per level. Such a chain is written and read back, or damaged
 * before the writer or reader sees it, and the refusals are compared word for word.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "overlay/map/map_texture.hpp"

namespace {

using tarv::ImageSize;

TEST(MapTexture, LevelCountsAndSizesFollowTheMipChain) {
    struct Case {
        ImageSize size;
        int levels;
        std::size_t level0_bytes;
    };
    // A level count is the number of halvings until the longer side reaches 1, plus one: 300, 150,
    // 75, 37, 18, 9, 4, 2, 1 gives 9. Bytes are 8 per 4 x 4 block, so 5 x 3 takes 2 x 1 blocks, or
    // 16 bytes.
    const Case cases[] = {
        {{8192, 8192}, 14, 33554432},  // 2048 x 2048 blocks
        {{8, 4}, 4, 16},
        {{5, 3}, 3, 16},  // started blocks count whole
        {{1, 1}, 1, 8},
        {{1, 300}, 9, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width << " x " << c.size.height);
        EXPECT_EQ(tarv::mip_level_count(c.size), c.levels);
        EXPECT_EQ(tarv::bc1_level_bytes(c.size.width, c.size.height), c.level0_bytes);
    }
}

std::vector<std::vector<std::uint8_t>> numbered_levels(ImageSize size) {
    std::vector<std::vector<std::uint8_t>> levels;
    for (int level = 0; level < tarv::mip_level_count(size); ++level) {
        // The shorter side reaches zero before the chain ends, as in 9 >> 4, so both sides are
        // held to at least 1.
        const int w = std::max(1, size.width >> level);
        const int h = std::max(1, size.height >> level);
        levels.emplace_back(tarv::bc1_level_bytes(w, h), static_cast<std::uint8_t>(level + 1));
    }
    return levels;
}

TEST(MapTexture, ReadsBackWhatWasWritten) {
    const ImageSize size{20, 9};
    const auto levels = numbered_levels(size);
    const auto file = tarv::write_map_texture(size, levels);
    ASSERT_TRUE(file.has_value()) << file.error();
    const auto texture = tarv::read_map_texture(*file);
    ASSERT_TRUE(texture.has_value()) << texture.error();
    EXPECT_EQ(texture->size.width, 20);
    EXPECT_EQ(texture->size.height, 9);
    const int dims[][2] = {{20, 9}, {10, 4}, {5, 2}, {2, 1}, {1, 1}};
    // This has to stop the test on a mismatch, because the loop indexes dims by the texture's
    // level count.
    ASSERT_EQ(texture->levels.size(), std::size(dims));
    for (std::size_t i = 0; i < texture->levels.size(); ++i) {
        SCOPED_TRACE(i);
        const tarv::MapLevel& level = texture->levels[i];
        EXPECT_EQ(level.width, dims[i][0]);
        EXPECT_EQ(level.height, dims[i][1]);
        EXPECT_EQ(std::vector<std::uint8_t>(level.blocks.begin(), level.blocks.end()), levels[i]);
        // The blocks are the file's own bytes, not a copy.
        EXPECT_GE(level.blocks.data(), file->data());
        // Since the levels point into the file's bytes, the file has to outlive the texture read
        // from it.
        EXPECT_LE(level.blocks.data() + level.blocks.size(), file->data() + file->size());
    }
}

TEST(MapTexture, RefusesFilesThatDoNotAddUp) {
    const ImageSize size{8, 8};
    auto file = tarv::write_map_texture(size, numbered_levels(size)).value();
    file.push_back(0);
    const auto trailing = tarv::read_map_texture(file);
    ASSERT_FALSE(trailing.has_value());
    EXPECT_EQ(trailing.error(), "map texture has 1 bytes after its last level");

    auto huge = tarv::write_map_texture(size, numbered_levels(size)).value();
    // Byte 10 carries bits 16 to 23 of the width, so 1 here adds 65536. The file's length no
    // longer fits that width either, but the error expected is the one about the sides.
    huge[10] = 0x01;  // width 8 + 65536
    const auto outside = tarv::read_map_texture(huge);
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error(), "map texture of 65544 x 8 texels is outside 1..16384 a side");
}

TEST(MapTexture, WriterRefusesAnIncompleteChain) {
    const ImageSize size{8, 8};
    auto levels = numbered_levels(size);
    // An 8 x 8 map has levels of 8, 4, 2 and 1 texels a side, so dropping the last leaves 3 of 4.
    levels.pop_back();
    const auto short_chain = tarv::write_map_texture(size, levels);
    ASSERT_FALSE(short_chain.has_value());
    EXPECT_EQ(short_chain.error(), "3 levels given, a 8 x 8 map needs 4");

    levels = numbered_levels(size);
    // Level 1 is 4 x 4, a single 8-byte block, so one byte less leaves 7.
    levels[1].pop_back();
    const auto short_level = tarv::write_map_texture(size, levels);
    ASSERT_FALSE(short_level.has_value());
    EXPECT_EQ(short_level.error(), "level 1 has 7 bytes instead of 8");
}

}  // namespace
