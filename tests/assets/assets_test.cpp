#include <spng.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "overlay/assets/assets.hpp"
#include "overlay/map/map_texture.hpp"
#include "overlay/map/packed_map.hpp"

namespace {

std::uint32_t be32(std::span<const unsigned char> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           std::uint32_t{bytes[at + 3]};
}

TEST(EmbeddedMap, SourceIsAn8192SquareRgbPng) {
    const auto png = tarv::assets::gateway_map_png();
    ASSERT_GT(png.size(), 33u);
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_EQ(std::memcmp(png.data(), signature, sizeof signature), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&png[12]), 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 8192u);
    EXPECT_EQ(be32(png, 20), 8192u);
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 2) << "colour type RGB";
}

// A truncated or damaged embed shows only when the whole stream is decoded
// with its chunk and zlib checksums.
TEST(EmbeddedMap, SourceDecodesCompletely) {
    const auto png = tarv::assets::gateway_map_png();
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
    std::size_t size = 0;
    ASSERT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size), 0);
    ASSERT_EQ(size, std::size_t{8192} * 8192 * 3);
    std::vector<unsigned char> pixels(size);
    const int rc = spng_decode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_RGB8, 0);
    EXPECT_EQ(rc, 0) << spng_strerror(rc);
}

// The program carries the texture packed; the whole frame is unpacked with
// its checksum, so a damaged embed shows here.
tarv::UnpackedMap unpacked_embedded_map() {
    auto unpacked = tarv::unpack_map_texture(tarv::assets::gateway_map_texture());
    EXPECT_TRUE(unpacked.has_value()) << unpacked.error();
    return unpacked ? std::move(*unpacked) : tarv::UnpackedMap{};
}

// A painted map packs less well than the generated one, so only the packing
// itself is required here; bench/startup and docs/map.md give the ratio.
TEST(EmbeddedMap, IsPackedSmallerThanTheTexture) {
    const auto packed = tarv::assets::gateway_map_texture();
    const auto unpacked = unpacked_embedded_map();
    std::cout << "packed map: " << packed.size() << " of " << unpacked.size << " bytes\n";
    EXPECT_GT(unpacked.size, 0u);
    EXPECT_LT(packed.size(), unpacked.size);
}

TEST(EmbeddedMap, IsAn8192SquareTextureWithItsWholeMipChain) {
    const auto unpacked = unpacked_embedded_map();
    const auto texture = tarv::read_map_texture(unpacked.file());
    ASSERT_TRUE(texture.has_value()) << texture.error();
    EXPECT_EQ(texture->size.width, 8192);
    EXPECT_EQ(texture->size.height, 8192);
    ASSERT_EQ(texture->levels.size(), 14u);
    EXPECT_EQ(texture->levels.back().width, 1);
}

// BC1 as the GPU reads it, opaque: two RGB565 end points, two colours
// between them (or their middle and black when the first end point is not
// the larger), and a 2-bit index for each of the 16 texels.
std::vector<std::uint8_t> decode_bc1_rgb(const tarv::MapLevel& level) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(level.width) * level.height * 3);
    const auto expand = [](unsigned c) {
        const unsigned r = c >> 11 & 31, g = c >> 5 & 63, b = c & 31;
        return std::array<int, 3>{static_cast<int>(r << 3 | r >> 2), static_cast<int>(g << 2 | g >> 4),
                                  static_cast<int>(b << 3 | b >> 2)};
    };
    const int blocks_wide = (level.width + 3) / 4;
    for (std::size_t i = 0; i * 8 < level.blocks.size(); ++i) {
        const std::uint8_t* block = level.blocks.data() + i * 8;
        const unsigned c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
        std::array<std::array<int, 3>, 4> palette{expand(c0), expand(c1), {}, {}};
        for (int ch = 0; ch < 3; ++ch) {
            if (c0 > c1) {
                palette[2][ch] = (2 * palette[0][ch] + palette[1][ch]) / 3;
                palette[3][ch] = (palette[0][ch] + 2 * palette[1][ch]) / 3;
            } else {
                palette[2][ch] = (palette[0][ch] + palette[1][ch]) / 2;
            }
        }
        const std::uint32_t indices = block[4] | block[5] << 8 | block[6] << 16 | std::uint32_t{block[7]} << 24;
        const int bx = static_cast<int>(i) % blocks_wide * 4, by = static_cast<int>(i) / blocks_wide * 4;
        for (int t = 0; t < 16; ++t) {
            const int x = bx + t % 4, y = by + t / 4;
            if (x >= level.width || y >= level.height) continue;
            const auto& colour = palette[indices >> (2 * t) & 3];
            for (int ch = 0; ch < 3; ++ch) {
                rgb[(static_cast<std::size_t>(y) * level.width + x) * 3 + ch] = static_cast<std::uint8_t>(colour[ch]);
            }
        }
    }
    return rgb;
}

std::array<double, 3> mean_rgb(const std::vector<std::uint8_t>& rgb) {
    std::array<double, 3> sum{};
    for (std::size_t i = 0; i < rgb.size(); ++i) sum[i % 3] += rgb[i];
    for (double& s : sum) s /= static_cast<double>(rgb.size() / 3);
    return sum;
}

// The picture on screen must not visibly differ from the source: level 0
// within 34 dB PSNR, and every smaller level of the same overall colour (a
// level baked from the wrong data or left empty shows here).
TEST(EmbeddedMap, TextureLooksLikeItsSource) {
    const auto png = tarv::assets::gateway_map_png();
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
    std::vector<std::uint8_t> source(std::size_t{8192} * 8192 * 3);
    ASSERT_EQ(spng_decode_image(ctx.get(), source.data(), source.size(), SPNG_FMT_RGB8, 0), 0);

    const auto unpacked = unpacked_embedded_map();
    const auto texture = tarv::read_map_texture(unpacked.file());
    ASSERT_TRUE(texture.has_value()) << texture.error();
    const auto level0 = decode_bc1_rgb(texture->levels.front());
    ASSERT_EQ(level0.size(), source.size());
    double squared = 0.0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const double d = static_cast<double>(level0[i]) - source[i];
        squared += d * d;
    }
    const double psnr = 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(source.size()) / squared);
    std::cout << "level 0 PSNR against the source: " << psnr << " dB\n";
    EXPECT_GE(psnr, 34.0);

    const auto source_mean = mean_rgb(source);
    for (std::size_t i = 1; i < texture->levels.size(); ++i) {
        SCOPED_TRACE(i);
        const auto mean = mean_rgb(decode_bc1_rgb(texture->levels[i]));
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(mean[ch], source_mean[ch], 4.0) << "channel " << ch;
    }
}

struct FontCase {
    const char* name;
    std::span<const unsigned char> (*bytes)();
    std::vector<ImWchar> needed;
};

void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

// The typographic characters that the views print.
const std::vector<ImWchar> TYPOGRAPHY = {0x2026, 0x00B7, 0x2014, 0x2212, 0x00D7, 0x2715};

class EmbeddedFont : public testing::TestWithParam<FontCase> {};

// Loads each font the way the overlay does, through ImGui's atlas, and checks
// that the characters it is embedded for come out as visible glyphs.
TEST_P(EmbeddedFont, IsAnSfntWithTheNeededGlyphs) {
    const FontCase& c = GetParam();
    const auto font = c.bytes();
    ASSERT_GT(font.size(), 4u);
    const std::uint32_t tag = be32(font, 0);
    EXPECT_TRUE(tag == 0x00010000u || tag == 0x4F54544Fu /* OTTO */ || tag == 0x74727565u /* true */ ||
                tag == 0x74746366u /* ttcf: a collection, whose first font is used */)
        << std::hex << tag;

    std::vector<ImWchar> ranges;
    for (ImWchar cp : c.needed) {
        ranges.push_back(cp);
        ranges.push_back(cp);
    }
    ranges.push_back(0);
    ImFontAtlas atlas;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    ImFont* loaded = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(font.data()), static_cast<int>(font.size()),
                                                16.0f, &config, ranges.data());
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(atlas.Build());
    for (ImWchar cp : c.needed) {
        const ImFontGlyph* glyph = loaded->FindGlyphNoFallback(cp);
        ASSERT_NE(glyph, nullptr) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
        EXPECT_TRUE(glyph->Visible) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
}

INSTANTIATE_TEST_SUITE_P(All, EmbeddedFont,
                         testing::Values(FontCase{"sans", &tarv::assets::font_sans, TYPOGRAPHY},
                                         FontCase{"sans_bold", &tarv::assets::font_sans_bold, TYPOGRAPHY},
                                         FontCase{"sans_oblique", &tarv::assets::font_sans_oblique, TYPOGRAPHY},
                                         FontCase{"mono", &tarv::assets::font_mono, TYPOGRAPHY},
                                         FontCase{"emoji", &tarv::assets::font_emoji, {0x1F996}},
                                         // 山, や, ア, 김: Chinese, Japanese and Korean.
                                         FontCase{"cjk", &tarv::assets::font_cjk, {0x5C71, 0x3084, 0x30A2, 0xAE40}}),
                         [](const testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

}  // namespace
