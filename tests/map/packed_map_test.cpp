/*
 * Builds a small texture file in memory, packs it into a zstd frame and checks that unpacking
 * returns the same bytes or a precise error. One helper makes the file, the next compresses it,
 * and a third rewrites the size a finished frame declares, so that header and content can
 * disagree. The tests pass these frames to unpack_map_texture directly and through MapFile, whose
 * get hands over either the bytes or the error. The tests share no state; each builds its own
 * input.
 */
#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay/map/map_texture.hpp"
#include "overlay/map/packed_map.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 20 x 9 texture file (216 bytes), each level's blocks numbered.
Bytes small_texture() {
    const tarv::ImageSize size{20, 9};
    std::vector<Bytes> levels;
    for (int level = 0; level < tarv::mip_level_count(size); ++level) {
        // A side that shifts down to zero is held to 1, as 9 >> 4 is at the last level. BC1 takes
        // 8 bytes per 4 x 4 block, partial blocks counted whole, so the levels are 120, 24, 16, 8
        // and 8 bytes: 176, with the header making up the other 40 of the 216.
        levels.emplace_back(tarv::bc1_level_bytes(std::max(1, 20 >> level), std::max(1, 9 >> level)),
                            static_cast<std::uint8_t>(level * 37 + 1));
    }
    return tarv::write_map_texture(size, levels).value();
}

// Packed as the build packs it: content size named, checksum on.
Bytes pack(const Bytes& file, bool name_size = true) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, name_size ? 1 : 0);
    Bytes out(ZSTD_compressBound(file.size()));
    // Without a named size the one-shot call would still learn it; streaming
    // with an unknown size is what leaves it out.
    ZSTD_inBuffer in{file.data(), file.size(), 0};
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    // One call can end the frame because the output has ZSTD_compressBound bytes of room. The
    // result counts bytes still to be flushed, so 0 means complete; an error code is nonzero and
    // fails the same check.
    const std::size_t left = ZSTD_compressStream2(cctx, &to, &in, ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
    EXPECT_EQ(left, 0u);
    // Drops the unused tail, so that the last byte is the end of the checksum; the damage tests
    // index from the back.
    out.resize(to.pos);
    return out;
}

// The frame with another content size written into its header (RFC 8878,
// 3.1.1.1: the field follows the descriptor, window and dictionary fields).
Bytes naming(Bytes frame, std::uint64_t size) {
    // The descriptor follows the four-byte magic number.
    const std::uint8_t descriptor = frame[4];
    const bool single_segment = (descriptor >> 5 & 1) != 0;
    const int size_code = descriptor >> 6;
    const std::size_t dictionary_bytes[] = {0, 1, 2, 4};
    // Size codes 1, 2 and 3 mean 2, 4 and 8 bytes. Code 0 means one byte in a single-segment frame
    // and no field otherwise.
    const std::size_t width = size_code == 0 ? (single_segment ? 1 : 0) : std::size_t{1} << size_code;
    std::size_t at = 5 + (single_segment ? 0 : 1) + dictionary_bytes[descriptor & 3];
    // The two-byte form stores the size less 256, so 300 is written as 44.
    if (width == 2) size -= 256;
    EXPECT_NE(width, 0u);
    for (std::size_t i = 0; i < width; ++i) frame[at++] = static_cast<std::uint8_t>(size >> (8 * i));
    return frame;
}

TEST(PackedMap, UnpacksToTheFileItsFrameNames) {
    const Bytes file = small_texture();
    const auto unpacked = tarv::unpack_map_texture(pack(file));
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    EXPECT_EQ(Bytes(unpacked->file().begin(), unpacked->file().end()), file);
    EXPECT_EQ(tarv::max_map_texture_bytes(), 178957064u);  // 16384 x 16384: 15 levels and an 80-byte header
}

TEST(PackedMap, RefusesDamagedFramesAndWrongSizes) {
    const Bytes file = small_texture();
    ASSERT_EQ(file.size(), 216u);
    const Bytes packed = pack(file);
    struct Case {
        const char* name;
        Bytes frame;
        std::size_t max_bytes;
        std::string error;  // a trailing "*" matches zstd's own words for the damage
    };
    Bytes cut = packed;
    cut.resize(cut.size() - 6);
    Bytes wrong_sum = packed;
    wrong_sum.back() ^= 0x01;
    // Flips bits halfway through the frame. Which check notices depends on what the byte encodes,
    // so the expected error below is only a prefix.
    Bytes damaged = packed;
    damaged[damaged.size() / 2] ^= 0x5A;
    const Bytes junk = {'T', 'V', 'M', 'Q', 0, 0, 0, 0, 0, 0, 0, 0};
    const std::size_t max = tarv::max_map_texture_bytes();
    const std::vector<Case> cases = {
        {"not zstd", junk, max, "packed map texture is not a zstd frame"},
        {"no size named", pack(file, false), max, "packed map texture names no content size"},
        {"more than a map may have", packed, 215,
         "packed map texture names 216 bytes, more than the 215 of the largest map"},
        {"names one byte more", naming(packed, 217), max, "packed map texture: *"},
        {"names one byte less", naming(packed, 215), max, "packed map texture: Destination buffer is too small"},
        {"cut short", cut, max, "packed map texture: *"},
        {"checksum", wrong_sum, max, "packed map texture: Restored data doesn't match checksum"},
        {"damaged", damaged, max, "packed map texture: *"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto unpacked = tarv::unpack_map_texture(c.frame, c.max_bytes);
        ASSERT_FALSE(unpacked.has_value());
        if (c.error.ends_with('*')) {
            EXPECT_THAT(unpacked.error(), ::testing::StartsWith(c.error.substr(0, c.error.size() - 1)));
            // The pattern's length counts its "*", so the message must run at least two characters
            // past the prefix: zstd's reason may not be missing.
            EXPECT_GT(unpacked.error().size(), c.error.size());
        } else {
            EXPECT_EQ(unpacked.error(), c.error);
        }
    }
}

TEST(PackedMap, MapFileUnpacksOnItsOwnThreadOrTakesAFileAsItIs) {
    const Bytes file = small_texture();
    const Bytes packed = pack(file);

    auto unpacking = tarv::MapFile::unpack(packed, false);
    EXPECT_FALSE(unpacking.in_hand());
    const auto got = unpacking.get();
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(Bytes(got->begin(), got->end()), file);

    auto plain = tarv::MapFile::unpack(file, false);
    EXPECT_TRUE(plain.in_hand());
    // The result points into the caller's buffer, so file has to outlive its use.
    EXPECT_EQ(plain.get()->data(), file.data());  // not copied

    Bytes damaged = packed;
    // The failure arises while unpacking, yet it reaches the caller as the result of get.
    damaged.back() ^= 0x01;
    auto failing = tarv::MapFile::unpack(damaged, false);
    const auto refused = failing.get();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "packed map texture: Restored data doesn't match checksum");
}

}  // namespace
