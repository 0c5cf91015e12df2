// The pair of atlases behind the GUI context: a build that fails must leave
// the atlas in use, and the fonts in it, as they were; each atlas keeps the
// character ranges its fonts were added with.

#include "overlay/shell/font_atlases.hpp"

#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

namespace tarv {
namespace {

Status default_font(ImFontAtlas& atlas, GlyphRanges&, float) {
    atlas.AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
    return {};
}

// A build that got as far as adding a font and then found it unusable.
Status broken(ImFontAtlas& atlas, GlyphRanges&, float) {
    atlas.AddFontDefault();
    return fail("the font atlas came out without its 11-point face");
}

TEST(FontAtlases, AFailedBuildKeepsTheAtlasInUseAndSaysSoOnce) {
    RangedAtlas first;
    ASSERT_TRUE(first.build(default_font, 1.0f));
    ImFontAtlas* in_use = first.atlas.get();
    const ImFont* font = in_use->Fonts[0];
    FontAtlases atlases(std::move(first));

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(atlases.rebuild(broken, 1.0f));
    EXPECT_FALSE(atlases.rebuild(broken, 2.0f));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[fonts] the font atlas came out without its 11-point face; the fonts stay as they were\n");
    EXPECT_EQ(&atlases.current(), in_use);
    ASSERT_EQ(in_use->Fonts.Size, 1);
    EXPECT_EQ(in_use->Fonts[0], font);
    EXPECT_TRUE(font->IsLoaded());

    // A good build takes over; the next one goes into the old atlas.
    ASSERT_TRUE(atlases.rebuild(default_font, 1.0f));
    EXPECT_NE(&atlases.current(), in_use);
    EXPECT_TRUE(atlases.current().Fonts[0]->IsLoaded());
    EXPECT_EQ(in_use->Fonts.Size, 0) << "the atlas no longer drawn with is emptied";
    ASSERT_TRUE(atlases.rebuild(default_font, 1.0f));
    EXPECT_EQ(&atlases.current(), in_use);
}

// ImGui builds an atlas from its configuration again once its pixels were
// dropped (the shell drops them after the upload), and reads the ranges then.
TEST(FontAtlases, AnAtlasBuiltAgainFromItsConfigurationFindsItsRanges) {
    const auto only = [](ImWchar first, ImWchar last) {
        return [=](ImFontAtlas& atlas, GlyphRanges& ranges, float) -> Status {
            ranges = {{first, last, 0}};
            ImFontConfig config;
            config.GlyphRanges = ranges[0].data();
            atlas.AddFontDefault(&config);
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
            return {};
        };
    };
    RangedAtlas first;
    ASSERT_TRUE(first.build(only('A', 'C'), 1.0f));
    FontAtlases atlases(std::move(first));
    ASSERT_TRUE(atlases.rebuild(only('X', 'Z'), 1.0f));
    // The spare, the first atlas, is filled anew, and fails.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(atlases.rebuild(broken, 1.0f));
    ::testing::internal::GetCapturedStderr();

    ImFontAtlas& current = atlases.current();
    current.ClearTexData();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    current.GetTexDataAsRGBA32(&pixels, &w, &h);
    ASSERT_NE(pixels, nullptr);
    const ImFont* font = current.Fonts[0];
    EXPECT_TRUE(font->FindGlyphNoFallback('Y'));
    EXPECT_EQ(font->FindGlyphNoFallback('B'), nullptr);
}

}  // namespace
}  // namespace tarv
