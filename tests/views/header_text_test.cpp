/*
 * Compares the status bar's texts with whole expected strings, so a changed separator or dash
 * fails too. The title is built from the feed's server block, whose parts may be missing or of the
 * wrong type; a bad name and a bad count each give way to a dash on their own.
 */
#include "overlay/views/header_text.hpp"

#include <gtest/gtest.h>

#include "tests/views/view_test_support.hpp"

namespace tarv {
namespace {

TEST(StatusHeader, ServerAndPopulationFromTheFreeFormServerBlock) {
    struct Case {
        const char* what;
        std::optional<Feed> feed;
        const char* title;
    };
    // The counts show as a pair or not at all: the number 5 beside the string "120" leaves a dash
    // for both. Strings are not parsed, so " 05" keeps its space and "∞" passes.
    const Case cases[] = {
        {"no feed yet", std::nullopt, "🦖 Tarv Overlay  ·  connecting…  ·  — online"},
        {"server null", must_read_feed(R"({"server": null})"), "🦖 Tarv Overlay  ·  —  ·  — online"},
        {"numeric count", must_read_feed(R"({"server": {"name": "Fjord", "current": 5, "max": "120"}})"),
         "🦖 Tarv Overlay  ·  Fjord  ·  — online"},
        {"name not a string", must_read_feed(R"({"server": {"name": 7, "current": "0", "max": "60"}})"),
         "🦖 Tarv Overlay  ·  —  ·  0/60 online"},
        {"counts used as sent", must_read_feed(R"({"server": {"current": " 05", "max": "∞"}})"),
         "🦖 Tarv Overlay  ·  —  ·   05/∞ online"},
        {"server not an object", must_read_feed(R"({"server": ["name"]})"),
         "🦖 Tarv Overlay  ·  —  ·  — online"},
        {"sample", sample_feed(), "🦖 Tarv Overlay  ·  Brask Hollow [PLAY FAIR]  ·  5/120 online"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_header(false, feed_or_null(c.feed)).title, c.title) << c.what;
    }
}

TEST(StatusHeader, HintNamesTheInputMode) {
    EXPECT_EQ(status_header(true, nullptr).hint, "[F1] hide  ·  [Shift+F1] INTERACTIVE");
    EXPECT_EQ(status_header(false, nullptr).hint, "[F1] hide  ·  [Shift+F1] click-through");
}

// An empty error still gets its prefix. The button names what a press will do, not the present
// state.
TEST(Controls, ErrorLineAndVisibilityButton) {
    EXPECT_EQ(feed_error_text("rate limited"), "error: rate limited");
    EXPECT_EQ(feed_error_text(""), "error: ");
    EXPECT_EQ(visibility_button_text(true), "Hide [F1]");
    EXPECT_EQ(visibility_button_text(false), "Show [F1]");
}

}  // namespace
}  // namespace tarv
