// Which characters from outside the atlas gains, and when it is built again.

#include "overlay/views/glyphs.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/views/view_test_support.hpp"

namespace tarv {
namespace {

Dino named(std::string name, float x, float y) {
    Dino d;
    d.name = std::move(name);
    d.x = x;
    d.y = y;
    return d;
}

bool has_text(const std::vector<FaceText>& texts, Face face, std::string_view text) {
    return std::ranges::find(texts, FaceText{face, std::string(text)}) != texts.end();
}

bool has_controls_left(std::string_view s) {
    return std::ranges::any_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

TEST(DrawnTexts, ControlCharactersAreDrawnAsQuestionMarks) {
    const struct {
        std::string in, drawn;
    } cases[] = {
        {"Mossback", "Mossback"},
        {std::string("Moss\0back", 9), "Moss?back"},
        {"two\nlines\r\t\x1B[31m\x7F", "two?lines???[31m?"},
        {"C1 \xC2\x85 and \xC2\x9F, not \xC2\xA0 nor \xC3\x85", "C1 ? and ?, not \xC2\xA0 nor \xC3\x85"},
        {"\xE2\x80\xAE\xE2\x80\x8D", "\xE2\x80\xAE\xE2\x80\x8D"},  // bidi and joiners are glyphs' business
    };
    for (const auto& c : cases) {
        std::string storage;
        EXPECT_EQ(drawn_part(c.in, storage), c.drawn);
    }
    // A long text is cut first, and what is kept loses its controls too.
    std::string storage, plain;
    const std::string_view drawn = drawn_part(std::string(2000, '\0'), storage);
    EXPECT_EQ(drawn.size(), drawn_part(std::string(2000, 'x'), plain).size());
    EXPECT_TRUE(drawn.ends_with("…"));
    EXPECT_FALSE(has_controls_left(drawn));
}

TEST(DrawnTexts, EveryTextFromOutsideWithTheFaceThatDrawsIt) {
    Feed feed = sample_feed();
    feed.me->name = "山田";
    feed.me->cls = "Тираннозавр";
    feed.me->gender = "Ἄρρεν";
    feed.party.at(0).name = "김민준";
    feed.error = "błąd";
    feed.server = must_read_feed(R"({"ok":true,"server":{"name":"서버","current":"5","max":"120"}})").server;

    const auto live = drawn_texts(&feed, link_state::Live{});
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live.front(), (FaceText{Face::Heading, "山田"})) << "the player's name first";
    EXPECT_TRUE(has_text(live, Face::Body, "Тираннозавр  ·  Ἄρρεν"));
    EXPECT_TRUE(has_text(live, Face::Label, "山田"));
    EXPECT_TRUE(has_text(live, Face::Label, "김민준"));
    EXPECT_TRUE(has_text(live, Face::Body, "🦖 Tarv Overlay  ·  서버  ·  5/120 online"));
    EXPECT_TRUE(has_text(live, Face::Body, "error: błąd"));

    // The link command and the problem message come from outside too.
    EXPECT_TRUE(
        has_text(drawn_texts(nullptr, link_state::Pairing{"!overlay ЖУК9", 60}), Face::Command, "!overlay ЖУК9"));
    EXPECT_TRUE(
        has_text(drawn_texts(nullptr, link_state::Problem{"HTTP 502: 網關錯誤"}), Face::Body, "HTTP 502: 網關錯誤"));
}

TEST(DrawnTexts, OnlyTheMarkersTheMapDrawsAndOnlyWhatIsDrawnOfLongTexts) {
    Feed feed;
    feed.me = named("me", 0, 0);
    // Farther members come first in the feed; the map keeps the nearest.
    for (int i = 200; i > 0; --i) feed.party.push_back(named("member" + std::to_string(i), static_cast<float>(i), 0));
    feed.party.push_back(named(std::string(5000, 'x') + "尾", 0.5f, 0));

    const auto texts = drawn_texts(&feed, link_state::Live{});
    const auto labels = std::ranges::count_if(texts, [](const FaceText& t) { return t.face == Face::Label; });
    EXPECT_EQ(labels, 64);
    // The player, the long name (nearest) and the 62 nearest after it.
    EXPECT_TRUE(has_text(texts, Face::Label, "member62"));
    EXPECT_FALSE(has_text(texts, Face::Label, "member63"));
    // The long name is drawn cut at 1 KiB, so its last character is not.
    for (const FaceText& t : texts) {
        EXPECT_LE(t.text.size(), MAX_DRAWN_TEXT_BYTES + std::string_view("…").size());
        EXPECT_EQ(t.text.find("尾"), std::string::npos);
    }
}

// Fake fonts: the interface holds ASCII, no font has U+E000..U+E0FF, every
// face's cell costs 1, except the heading's 4.
GlyphSet fake_set(double max_area) {
    GlyphBudget budget;
    budget.cell_area.fill(1.0);
    budget.cell_area[static_cast<std::size_t>(Face::Heading)] = 4.0;
    budget.max_area = max_area;
    return GlyphSet([](Face, char32_t c) { return c < 0x80; },
                    [](Face, char32_t c) { return c < 0xE000 || c > 0xE0FF; }, budget);
}

std::u32string held(const GlyphSet& set, Face face) {
    const auto& v = set.held()[static_cast<std::size_t>(face)];
    return {v.begin(), v.end()};
}

// ImGui's range lists end at a zero: one U+0000 among the held characters
// used to leave a face without any glyph, and the next frame drawing with it
// ended the program.
TEST(GlyphSet, OnlyCharactersThatCanBeGlyphsEnterTheAtlas) {
    const struct {
        char32_t c;
        bool enters;
    } cases[] = {
        {0x0000, false}, {0x0009, false}, {0x001F, false},  {0x007F, false},   {0x0085, false},
        {0x009F, false}, {0xD800, false}, {0xDFFF, false},  {0xFDD0, false},   {0xFDEF, false},
        {0xFFFE, false}, {0xFFFF, false}, {0x1FFFE, false}, {0x10FFFF, false}, {0x110000, false},
        {0x0020, true},  {0x00A0, true},  {0x0301, true},   {0x200D, true},    {0x202E, true},
        {0xE000, true},  {0xFDCF, true},  {0xFFFD, true},   {0x1F996, true},   {0x10FFFD, true},
    };
    for (const auto& c : cases) EXPECT_EQ(may_enter_atlas(c.c), c.enters) << std::hex << int(c.c);

    // Even when a font claims them, they are drawn as "?" and never held.
    GlyphSet set([](Face, char32_t) { return false; }, [](Face, char32_t) { return true; },
                 GlyphBudget{{1, 1, 1, 1, 1, 1}, 100});
    const char raw[] = "A\0B\x01\x7F\xC2\x85\xEF\xB7\x90\xEF\xBF\xBF";  // U+0085, U+FDD0, U+FFFF
    const std::string hostile(raw, sizeof raw - 1);
    EXPECT_TRUE(set.want(std::vector<FaceText>{{Face::Label, hostile}}).rebuild);
    EXPECT_EQ(held(set, Face::Label), U"AB");
}

TEST(GlyphSet, GainsEachNewCharacterOncePerFaceAndOnlyWhatAFontCanDraw) {
    struct Step {
        const char* what;
        std::vector<FaceText> texts;
        bool rebuild;
        std::u32string label;  // held afterwards
        std::u32string body;
    };
    const std::vector<Step> steps = {
        {"interface characters only", {{Face::Label, "Mossback"}, {Face::Body, "5/120"}}, false, U"", U""},
        {"a new script", {{Face::Label, "Жук"}}, true, U"Жку", U""},
        {"the same again", {{Face::Label, "Жук"}, {Face::Label, "кук"}}, false, U"Жку", U""},
        {"no font has it", {{Face::Label, "\uE001\uE002"}}, false, U"Жку", U""},
        {"other face, same character", {{Face::Body, "Ж"}}, true, U"Жку", U"Ж"},
        {"more, and the old stay", {{Face::Label, "山田"}}, true, U"Жку山田", U"Ж"},
        {"invalid UTF-8 is drawn as U+FFFD", {{Face::Label, "\xff"}}, true, U"Жку山田\uFFFD", U"Ж"},
    };
    GlyphSet set = fake_set(100);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const GlyphSet::Change change = set.want(step.texts);
        EXPECT_EQ(change.rebuild, step.rebuild);
        EXPECT_EQ(change.left_out, 0u);
        std::u32string label = step.label, body = step.body;
        std::ranges::sort(label);
        std::ranges::sort(body);
        EXPECT_EQ(held(set, Face::Label), label);
        EXPECT_EQ(held(set, Face::Body), body);
    }
}

TEST(GlyphSet, TheBoundStartsAgainFromTheSnapshotAndThenLeavesTheLastOut) {
    GlyphSet set = fake_set(6);
    EXPECT_TRUE(set.want(std::vector<FaceText>{{Face::Label, "ΑΒΓΔ"}}).rebuild);

    // Old and new do not fit together, the new alone does: only the new.
    auto change = set.want(std::vector<FaceText>{{Face::Label, "ЖЗИЙК"}});
    EXPECT_TRUE(change.rebuild);
    EXPECT_EQ(change.left_out, 0u);
    EXPECT_EQ(held(set, Face::Label), U"ЖЗИЙК");

    // Too much for the bound alone: kept in the order they come while they
    // fit (the heading's cells are larger), the rest drawn as "?", reported
    // once.
    const std::vector<FaceText> crowd = {{Face::Heading, "山"}, {Face::Label, "abcАБВГДЕ"}};
    change = set.want(crowd);
    EXPECT_TRUE(change.rebuild);
    EXPECT_EQ(change.left_out, 4u);
    EXPECT_TRUE(change.first_overflow);
    EXPECT_EQ(held(set, Face::Heading), U"山");
    EXPECT_EQ(held(set, Face::Label), U"АБ");
    EXPECT_LE(set.held_area(), 6.0);

    // The same snapshot again builds nothing and says nothing more.
    change = set.want(crowd);
    EXPECT_FALSE(change.rebuild);
    EXPECT_EQ(change.left_out, 4u);
    EXPECT_FALSE(change.first_overflow);
}

TEST(GlyphSet, ANewScaleKeepsWhatStillFitsInTheOrderItCame) {
    GlyphSet set = fake_set(10);
    set.want(std::vector<FaceText>{{Face::Label, "ЖЗ"}});
    set.want(std::vector<FaceText>{{Face::Heading, "山"}, {Face::Label, "И"}});
    GlyphBudget half;
    half.cell_area.fill(1.0);
    half.cell_area[static_cast<std::size_t>(Face::Heading)] = 4.0;
    half.max_area = 10;
    EXPECT_FALSE(set.rebudget(half).rebuild) << "everything still fits";

    half.cell_area.fill(2.0);
    half.cell_area[static_cast<std::size_t>(Face::Heading)] = 8.0;
    const auto change = set.rebudget(half);
    EXPECT_TRUE(change.rebuild);
    EXPECT_EQ(change.left_out, 1u);
    EXPECT_EQ(held(set, Face::Label), U"ЖЗИ");
    EXPECT_EQ(held(set, Face::Heading), U"") << "came before И, but no longer fits";
}

}  // namespace
}  // namespace tarv
