// The pair of atlases behind the GUI context: a build that fails must leave
// the atlas in use, and the fonts in it, as they were.

#include "overlay/shell/font_atlases.hpp"

#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

namespace tarv {
namespace {

Status default_font(ImFontAtlas& atlas, float) {
    atlas.AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
    return {};
}

// A build that got as far as adding a font and then found it unusable.
Status broken(ImFontAtlas& atlas, float) {
    atlas.AddFontDefault();
    return fail("the font atlas came out without its 11-point face");
}

TEST(FontAtlases, AFailedBuildKeepsTheAtlasInUseAndSaysSoOnce) {
    auto first = std::make_unique<ImFontAtlas>();
    ASSERT_TRUE(default_font(*first, 1.0f));
    ImFontAtlas* in_use = first.get();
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

}  // namespace
}  // namespace tarv
