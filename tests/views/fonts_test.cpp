// The embedded fonts and the atlas built from them: which characters they can
// draw, that the atlas gains those it is given, and that the budget keeps
// the atlas within its bound.

#include "overlay/views/fonts.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "common/utf8.hpp"
#include "overlay/views/view_glyphs.hpp"
#include "tests/views/view_test_support.hpp"

namespace tarv {
namespace {

// Decodes text into code points for the checks below. A byte that starts no valid sequence becomes
// U+FFFD and only that one byte is skipped, so decoding resumes at the next byte.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto at = utf8_code_point_at(text, i);
        out.push_back(at ? at->code_point : U'\uFFFD');
        i += at ? at->length : 1;
    }
    return out;
}

// Each character of a row is looked up on its own, so one uncovered character fails a row that
// expects coverage, and one covered character fails a row that expects none.
TEST(EmbeddedFonts, CoverTheScriptsPlayersWriteIn) {
    struct Case {
        Face face;
        const char* text;
        bool covered;
    };
    const Case cases[] = {
        {Face::Label, "Łukasz ẞ ɐ", true},                 // Latin Extended-A/B, IPA
        {Face::Label, "Жук Ελένη", true},                  // Cyrillic, Greek
        {Face::Label, "Աշոտ ნინო", true},                  // Armenian, Georgian
        {Face::Label, "שרה سارة", true},                   // Hebrew, Arabic (unshaped)
        {Face::Label, "山田 やまだ ヤマダ 김민준", true},  // Chinese, Japanese, Korean
        {Face::Heading, "山田 김", true},
        {Face::Command, "ЖУК 山", true},
        {Face::Body, "🐍", true},         // Unifont Upper, beyond the dinosaur
        {Face::Label, "ก", false},       // Thai: no embedded font
        {Face::Label, "अ", false},       // Devanagari
        {Face::Label, "\uE000", false},  // private use
    };
    for (const Case& c : cases) {
        for (const char32_t cp : code_points(c.text)) {
            if (cp == U' ') continue;
            EXPECT_EQ(embedded_fonts_cover(c.face, cp), c.covered) << c.text << " U+" << std::hex << int(cp);
        }
    }
}

// Gives each test its own atlas and range storage. ImGui keeps a pointer to the glyph ranges it is
// handed and reads them when the atlas is built, so the ranges have to live beside the atlas and
// outlast the build.
class FontAtlas : public ::testing::Test {
protected:
    ImFontAtlas atlas;
    GlyphRanges ranges;
};

TEST_F(FontAtlas, FacesGainTheCharactersTheyAreGivenAndDrawTheRestAsQuestionMarks) {
    build_view_fonts(atlas, ranges, 1.0f);
    const ImFont* label = view_fonts().label;
    ASSERT_TRUE(label);
    EXPECT_EQ(label->FindGlyphNoFallback(U'山'), nullptr) << "the interface's atlas holds no CJK";
    // FindGlyph returns the fallback glyph for a missing character, so equal pointers show that 山
    // is drawn with the glyph of "?".
    EXPECT_EQ(label->FindGlyph(U'山'), label->FindGlyph(U'?'));

    FaceGlyphs extra;
    // U+FFFD matters here: left to choose, ImGui takes it as the fallback before "?", so holding
    // it puts the FallbackChar check below to the test.
    const std::u32string names = U"ŁЖΕ山田やマ김\uFFFD";
    extra[static_cast<std::size_t>(Face::Label)] = {names.begin(), names.end()};
    std::ranges::sort(extra[static_cast<std::size_t>(Face::Label)]);
    extra[static_cast<std::size_t>(Face::Heading)] = {U'山'};
    build_view_fonts_holding(atlas, ranges, 1.0f, extra);

    // Fetched again because the label pointer above comes from the first build and says nothing
    // about the second.
    const ViewFonts& fonts = view_fonts();
    for (const char32_t c : names) {
        const ImFontGlyph* glyph = fonts.label->FindGlyphNoFallback(c);
        ASSERT_TRUE(glyph) << std::hex << int(c);
        EXPECT_TRUE(glyph->Visible);
        EXPECT_GT(glyph->AdvanceX, 0.0f);
    }
    EXPECT_TRUE(fonts.heading->FindGlyphNoFallback(U'山'));
    // Only the faces that draw them hold them.
    EXPECT_EQ(fonts.body->FindGlyphNoFallback(U'山'), nullptr);
    // 김 was given to the label face alone, so finding it here would mean that characters leak
    // between faces.
    EXPECT_EQ(fonts.heading->FindGlyphNoFallback(U'김'), nullptr);
    // "?" stays the fallback, though the label face now holds U+FFFD.
    EXPECT_EQ(fonts.label->FallbackChar, static_cast<ImWchar>('?'));
    EXPECT_EQ(fonts.label->FindGlyph(U'ก'), fonts.label->FindGlyph(U'?'));
    // The interface's own characters and the dinosaur are still there.
    EXPECT_TRUE(fonts.label->FindGlyphNoFallback(U'…'));
    // U+1F996 does not fit in 16 bits. With a 16-bit ImWchar the argument would be cut to U+F996,
    // so this also depends on ImGui's 32-bit ImWchar.
    EXPECT_TRUE(fonts.body->FindGlyphNoFallback(0x1F996));
}

// The budget is an estimate; the atlas ImGui packs must stay within 2048 x
// 2048 whatever the feed asks for, in the smallest face (most glyphs) and
// the largest (largest cells).
TEST_F(FontAtlas, TheBudgetKeepsTheAtlasWithinItsBound) {
    std::string hanzi;
    for (char32_t c = 0x4E00; c < 0x4E00 + 6000; ++c) append_utf8(hanzi, c);
    for (const float scale : {1.0f, 2.0f}) {
        for (const Face face : {Face::Label, Face::Command}) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ", face " << int(face));
            // A new set for each scale and face, so the whole budget goes to one face and nothing
            // held earlier takes part of it.
            GlyphSet set(in_interface_glyphs, embedded_fonts_cover, glyph_budget(scale));
            const auto change = set.want(std::vector<FaceText>{{face, hanzi}});
            EXPECT_TRUE(change.rebuild);
            // If nothing were left out, the budget would not have been reached and the size checks
            // below would prove nothing about it.
            EXPECT_GT(change.left_out, 0u) << "the bound must bind";
            EXPECT_GT(set.held()[static_cast<std::size_t>(face)].size(), 200u);
            build_view_fonts_holding(atlas, ranges, scale, set.held());
            EXPECT_LE(atlas.TexWidth, 2048);
            EXPECT_LE(atlas.TexHeight, 2048);
        }
    }
}

// Text a feed can carry, in every face: the atlas must build with every face
// loaded and able to draw "?", whatever was asked of it.
TEST_F(FontAtlas, EveryFaceStaysLoadedWhateverTheFeedBrings) {
    const auto repeat = [](std::u32string_view unit, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) {
            for (const char32_t c : unit) append_utf8(out, c);
        }
        return out;
    };
    // Both control blocks, U+0000 to U+001F and U+007F to U+009F, 65 characters in all. U+0000
    // goes in as a real zero byte, which std::string carries along.
    std::string controls;
    for (char32_t c = 0; c < 0x20; ++c) append_utf8(controls, c);
    for (char32_t c = 0x7F; c <= 0x9F; ++c) append_utf8(controls, c);
    std::string hanzi;
    for (char32_t c = 0x4E00; c < 0x4E00 + 6000; ++c) append_utf8(hanzi, c);
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"U+0000 inside a name", std::string("Moss\0back", 9)},
        {"every control character", controls},
        {"a long run of combining marks", "Z" + repeat(U"\u0301\u0336\u0489", 400)},
        {"bidirectional controls", repeat(U"\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200Fא", 3)},
        {"zero-width joiners", repeat(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200B\u2060", 20)},
        {"non-characters and private use", repeat(U"\uFDD0\uFFFE\uFFFF\U0010FFFF\uE000\U000F0000\uFFFD", 3)},
        {"text no font covers", "ภาษาไทย देवनागरी ᠮᠣᠩᠭᠣᠯ"},
        {"thousands of distinct characters", hanzi},
    };
    for (const auto& c : cases) {
        for (const Face face : {Face::Body, Face::Label, Face::Heading, Face::Command, Face::Italic, Face::Mono}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", face " << int(face));
            GlyphSet set(in_interface_glyphs, embedded_fonts_cover, glyph_budget(1.0f));
            set.want(std::vector<FaceText>{{face, c.text}});
            const auto built = build_view_fonts_holding(atlas, ranges, 1.0f, set.held());
            ASSERT_TRUE(built) << built.error();
            const ViewFonts& fonts = view_fonts();
            for (const ImFont* font :
                 {fonts.body, fonts.mono, fonts.label, fonts.command, fonts.heading, fonts.italic}) {
                ASSERT_TRUE(font && font->IsLoaded());
                // view_fonts() is shared state that outlives a single build, so this shows that
                // the fonts belong to this atlas and were not left over from another one.
                EXPECT_EQ(font->ContainerAtlas, &atlas);
                EXPECT_TRUE(font->FindGlyphNoFallback('?'));
            }
        }
    }
    // The fonts refuse such characters themselves, whoever asks.
    FaceGlyphs raw;
    // Goes around GlyphSet, which keeps such characters out. The zero comes first: copied as it is
    // into a zero-terminated range list, it would end the list before "A".
    raw[static_cast<std::size_t>(Face::Label)] = {0x0000, 0x0007, 0x0041, 0xFFFF};
    const auto built = build_view_fonts_holding(atlas, ranges, 1.0f, raw);
    ASSERT_TRUE(built) << built.error();
    EXPECT_TRUE(view_fonts().label->IsLoaded());
    EXPECT_TRUE(view_fonts().label->FindGlyphNoFallback('A'));
}

// One ViewGlyphs lives through all the steps, so each row depends on the rows before it: "the same
// feed" needs no rebuild because the previous step already gained 山田.
TEST(ViewGlyphsTest, ReadsASnapshotOnlyWhenItsFeedOrTextChangedAndRebuildsOnlyForNewCharacters) {
    ViewGlyphs glyphs(1.0f);
    auto latin = std::make_shared<const Feed>(sample_feed());
    Feed cjk_feed = sample_feed();
    cjk_feed.party.at(0).name = "山田";
    auto cjk = std::make_shared<const Feed>(cjk_feed);

    struct Step {
        const char* what;
        LinkSnapshot snapshot;
        bool rebuild;
    };
    // The fourth step has a different pointer with equal content, and the last changes the seconds
    // from 300 to 299 but not the code, so neither brings a new character.
    const std::vector<Step> steps = {
        {"interface characters", {latin, link_state::Live{}}, false},
        {"a feed with new characters", {cjk, link_state::Live{}}, true},
        {"the same feed", {cjk, link_state::Live{}}, false},
        {"an equal feed published anew", {std::make_shared<const Feed>(cjk_feed), link_state::Live{}}, false},
        {"a code from outside", {cjk, link_state::Pairing{"!overlay ЖУК", 300}}, true},
        {"its countdown", {cjk, link_state::Pairing{"!overlay ЖУК", 299}}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(glyphs.update(step.snapshot), step.rebuild);
    }
    ImFontAtlas atlas;
    GlyphRanges ranges;
    // update() only reports that a build is due; the atlas is made here, from what the steps
    // gathered. 山 came from a feed and Ж from the pairing code, which is drawn in the command
    // face.
    glyphs.build(atlas, ranges, 1.0f);
    EXPECT_TRUE(view_fonts().label->FindGlyphNoFallback(U'山'));
    EXPECT_TRUE(view_fonts().command->FindGlyphNoFallback(U'Ж'));
}

TEST(ViewGlyphsTest, AFullAtlasIsReportedOnceOnTheConsole) {
    ViewGlyphs glyphs(1.0f);
    Feed feed = sample_feed();
    std::string hanzi;
    for (char32_t c = 0x4E00; c < 0x4E00 + 20 * 341; ++c) append_utf8(hanzi, c);
    // Twenty names of 341 ideographs each (the 1 KiB that is drawn), all
    // different: more than the bound holds (3,640 label characters).
    for (int i = 0; i < 20; ++i) {
        Dino d;
        // Cuts at multiples of 1023 bytes (341 × 3), so no ideograph is split: name 1 starts at
        // byte 1023 and ends before byte 2046.
        d.name = hanzi.substr(static_cast<std::size_t>(i) * 3 * 341, 3 * 341);
        // Both coordinates are set because a member without a full position gets no marker, and
        // then its name would not be drawn as a label.
        d.x = static_cast<float>(i);
        d.y = 0;
        feed.party.push_back(d);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(glyphs.update({std::make_shared<const Feed>(feed), link_state::Live{}}));
    EXPECT_FALSE(glyphs.update({std::make_shared<const Feed>(feed), link_state::Live{}}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[fonts] the font atlas is full: "), 0u) << err;
    // One newline after two updates shows that the second one printed nothing.
    EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
    EXPECT_NE(err.find(" characters from the feed are drawn as ?\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace tarv
