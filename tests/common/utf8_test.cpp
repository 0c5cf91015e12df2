/*
 * Checks UTF-8 validation, repair, shortening and conversion to and from UTF-16 on small byte
 * strings written as hex escapes. Strict functions refuse bad input with false or nullopt, while
 * the lossy ones put U+FFFD in its place. The excerpt cases combine repair with a length limit.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(Utf8, ValidatesScalarValuesOnly) {
    // The last entry is U+10FFFF, the highest code point; its neighbour above is among the invalid
    // ones.
    for (const std::string_view valid :
         {"", "plain", "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\xA6\x96", "\xF4\x8F\xBF\xBF"}) {
        EXPECT_TRUE(is_valid_utf8(valid)) << valid;
    }
    const std::string_view invalid[] = {
        "\x80",              // lone continuation byte
        "\xC3",              // truncated
        "\xE2\x80",          // truncated
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong "/"
        "\xED\xA0\x80",      // encoded surrogate U+D800
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",
        "ok\xC3(",  // bad continuation
    };
    for (const auto bytes : invalid) EXPECT_FALSE(is_valid_utf8(bytes)) << testing::PrintToString(bytes);
}

TEST(Utf8, LossyReplacesEachBadByte) {
    // C0 and AF each get their own U+FFFD, not one for the pair. The literals are split because a
    // hex escape would otherwise swallow a following b or c as another digit.
    EXPECT_EQ(lossy_utf8("a\xFF"
                         "b\xC0\xAF"
                         "c\xC3\xA9"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD"
              "c\xC3\xA9");
    EXPECT_EQ(lossy_utf8("\xF0\x9F\xA6\x96"), "\xF0\x9F\xA6\x96");
}

TEST(Utf8, ExcerptIsOneBoundedLineCutBetweenCharacters) {
    // max counts bytes after repair and excludes the ellipsis. "a\xFF" has 2 bytes but 4 once
    // repaired, so a limit of 3 leaves only "a" plus the ellipsis.
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t max;
        std::string excerpt;
    };
    const Case cases[] = {
        {"short text unchanged", "Bad Gateway", 20, "Bad Gateway"},
        {"exactly the limit", "12345", 5, "12345"},
        {"cut with an ellipsis", "123456", 5, "12345\xE2\x80\xA6"},
        {"line breaks and tabs become spaces", "<h1>\r\n\tDown</h1>", 40, "<h1>   Down</h1>"},
        {"C1 controls too",
         "a\xC2\x85"
         "b",
         10, "a b"},
        {"never half a character", "ab\xC3\xA9", 3, "ab\xE2\x80\xA6"},
        {"bad bytes replaced before measuring", "a\xFF", 3, "a\xE2\x80\xA6"},
        {"empty", "", 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_excerpt(c.bytes, c.max), c.excerpt);
    }
    // A body of megabytes gives a short line.
    EXPECT_EQ(text_excerpt(std::string(4u << 20, 'x'), 200).size(), 203u);
}

TEST(Utf8, ConvertsToAndFromUtf16WithSurrogatePairs) {
    const std::string text = "T\xC3\xA9\xF0\x9F\xA6\x96";  // "Té🦖"
    const auto wide = utf8_to_utf16(text);
    ASSERT_TRUE(wide);
    // U+1F996 less 0x10000 is 0xF996; its upper ten bits, 0x3E, give D83E and the lower ten,
    // 0x196, give DD96.
    EXPECT_EQ(*wide, (std::u16string{u'T', u'\u00E9', char16_t{0xD83E}, char16_t{0xDD96}}));
    EXPECT_EQ(utf16_to_utf8(*wide), text);
    EXPECT_EQ(utf8_to_utf16("\xFF"), std::nullopt);

    // The strict conversion refuses the whole string for one unpaired unit; the lossy one replaces
    // just that unit and keeps its neighbours.
    const std::u16string lone_high{u'a', char16_t{0xD83E}, u'b'};
    const std::u16string lone_low{char16_t{0xDD96}};
    EXPECT_EQ(utf16_to_utf8(lone_high), std::nullopt);
    EXPECT_EQ(utf16_to_utf8(lone_low), std::nullopt);
    EXPECT_EQ(utf16_to_utf8_lossy(lone_high),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf16_to_utf8_lossy(lone_low), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarv
