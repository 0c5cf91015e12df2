#include <spng.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "overlay/assets/assets.hpp"

namespace {

std::uint32_t be32(std::span<const unsigned char> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           std::uint32_t{bytes[at + 3]};
}

TEST(EmbeddedMap, IsAn8192SquareRgbPng) {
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
TEST(EmbeddedMap, DecodesCompletely) {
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
    EXPECT_TRUE(tag == 0x00010000u || tag == 0x4F54544Fu /* OTTO */ || tag == 0x74727565u /* true */)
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
                                         FontCase{"emoji", &tarv::assets::font_emoji, {0x1F996}}),
                         [](const testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

}  // namespace
