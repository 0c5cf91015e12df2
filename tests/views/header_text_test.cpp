/*
 * Pins the exact wording of the status header, the hide and show button and the error line. The
 * title is made from the feed and the key hints from the key bindings, by way of key_names(), so
 * the two are checked in separate tables. Most feeds are parsed from JSON text, so the cases cover
 * what the feed reader makes of odd values as well as how the result is worded.
 */
#include "overlay/views/header_text.hpp"

#include <gtest/gtest.h>

#include "tests/views/view_test_support.hpp"

namespace tarv {
namespace {

// A value of the wrong type costs only its own part of the title: a numeric name gives "—" and
// keeps 0/60. The population needs both counts as strings, so a numeric 5 beside "120" gives "—
// online". status_header() and header_title() must agree on the title.
TEST(StatusHeader, ServerAndPopulationFromTheFreeFormServerBlock) {
    struct Case {
        const char* what;
        std::optional<Feed> feed;
        const char* title;
    };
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
        EXPECT_EQ(status_header(false, feed_or_null(c.feed), KeyNames{"F1", "Shift+F1"}).title, c.title) << c.what;
        EXPECT_EQ(header_title(feed_or_null(c.feed)), c.title) << c.what;
    }
}

// The default keys give the texts exactly as they always read; other
// bindings replace only the key names.
TEST(KeyTexts, HintAndButtonNameTheBoundKeys) {
    struct Case {
        KeyBinding views, mode;
        const char* interactive_hint;
        const char* click_through_hint;
        const char* hide;
        const char* show;
    };
    // Function key codes follow one another, so HOTKEY_KEY_F1 + 1 is F2.
    const Case cases[] = {
        {{0, HOTKEY_KEY_F1},
         {HOTKEY_SHIFT, HOTKEY_KEY_F1},
         "[F1] hide  ·  [Shift+F1] INTERACTIVE",
         "[F1] hide  ·  [Shift+F1] click-through",
         "Hide [F1]",
         "Show [F1]"},
        {{HOTKEY_CTRL, HOTKEY_KEY_F1 + 1},
         {HOTKEY_SHIFT, HOTKEY_KEY_F1},
         "[Ctrl+F2] hide  ·  [Shift+F1] INTERACTIVE",
         "[Ctrl+F2] hide  ·  [Shift+F1] click-through",
         "Hide [Ctrl+F2]",
         "Show [Ctrl+F2]"},
        // Modifiers are named in one order whatever order they were given in.
        {{0, 'M'},
         {HOTKEY_SUPER | HOTKEY_SHIFT | HOTKEY_ALT | HOTKEY_CTRL, HOTKEY_KEY_F12},
         "[M] hide  ·  [Ctrl+Alt+Shift+Super+F12] INTERACTIVE",
         "[M] hide  ·  [Ctrl+Alt+Shift+Super+F12] click-through",
         "Hide [M]",
         "Show [M]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hide);
        const KeyNames keys = key_names(c.views, c.mode);
        // No feed is passed: the hint depends on the mode and the key names alone.
        EXPECT_EQ(status_header(true, nullptr, keys).hint, c.interactive_hint);
        EXPECT_EQ(status_header(false, nullptr, keys).hint, c.click_through_hint);
        EXPECT_EQ(visibility_button_text(true, keys), c.hide);
        EXPECT_EQ(visibility_button_text(false, keys), c.show);
    }
}

TEST(Controls, ErrorLine) {
    EXPECT_EQ(feed_error_text("rate limited"), "error: rate limited");
    // An empty message still gives the prefix with its trailing space; the function does not treat
    // it as no error.
    EXPECT_EQ(feed_error_text(""), "error: ");
}

}  // namespace
}  // namespace tarv
