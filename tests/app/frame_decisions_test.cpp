/*
 * Checks the choices behind a frame as tables of plain inputs and expected results, with no window
 * and no ImGui context: when the overlay closes itself, how key presses change its modes, when
 * mouse passthrough is sent, and when and where the overlay is shown. The functions under test are
 * handed any earlier state as an argument, such as the value last sent or the monitor last used,
 * so cases do not depend on their order. The name of a table row is printed when it fails.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "overlay/app/frame_decisions.hpp"

namespace {

using namespace std::chrono_literals;
using tarv::OverlayModes;

TEST(FrameDecisions, AutoCloseComesOnceItsTimeHasElapsedWhateverItsSize) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> limit_ms;
        std::chrono::steady_clock::duration elapsed;
        bool due;
    };
    constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Case> cases = {
        {"no limit", std::nullopt, 10000h, false},
        {"not yet", 1000, 999ms, false},
        {"exactly", 1000, 1000ms, true},
        {"past", 1000, 5s, true},
        {"zero closes at once", 0, 0ns, true},
        // 2^64-1 once went negative in milliseconds, then in nanoseconds.
        {"2^64-1 on the first frame", MOST, 1ms, false},
        {"2^64-1 after a year", MOST, 24h * 365, false},
        {"2^63 after a year", std::uint64_t{1} << 63, 24h * 365, false},
        {"largest signed count", static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), 1s, false},
    };
    for (const Case& c : cases) {
        std::optional<std::chrono::milliseconds> limit;
        // The limit passes through the clamp before it is compared. 2^63 is one more than a signed
        // 64-bit count can hold, so a plain cast would make it negative and due at once. The
        // largest signed count survives a cast, but a comparison in nanoseconds would multiply it
        // by 1,000,000 and overflow.
        if (c.limit_ms) limit = tarv::saturated_milliseconds(*c.limit_ms);
        EXPECT_EQ(tarv::auto_close_due(limit, c.elapsed), c.due) << c.name;
    }
}

TEST(FrameDecisions, TogglesAreFlagsThatFlipEachModeOnce) {
    struct Case {
        const char* name;
        // Empty when F1 was not pressed in the window, otherwise whether Shift was held with it.
        // Plain F1 flips the first mode and Shift+F1 the second.
        std::optional<bool> window_f1_with_shift;
        std::vector<tarv::HotkeyEvent> events;
        OverlayModes after;  // from visible, click-through
    };
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, {}, {true, false}},
        {"F1 in the window", false, {}, {false, false}},
        {"Shift+F1 in the window", true, {}, {true, true}},
        {"F1 twice globally", std::nullopt, {{160, true}, {160, true}}, {false, false}},
        {"F1 in the window and globally", false, {{160, true}}, {false, false}},
        {"both keys", std::nullopt, {{160, true}, {33554592, true}}, {false, true}},
        {"releases and other ids", std::nullopt, {{160, false}, {33554592, false}, {99, true}}, {true, false}},
    };
    for (const Case& c : cases) {
        // Each case gathers its requests afresh, from the window and from the global events, and
        // applies them once. Two presses with id 160 turn {true, false} into {false, false}; if
        // presses were counted, the second would flip it back and the key would seem dead.
        tarv::ToggleRequests requests;
        if (c.window_f1_with_shift) requests.add_window_f1(*c.window_f1_with_shift);
        for (const auto& event : c.events) requests.add_hotkey(event);
        EXPECT_EQ(tarv::apply_toggles(OverlayModes{true, false}, requests), c.after) << c.name;
    }
}

TEST(FrameDecisions, PassthroughIsSentOnlyWhenItChanges) {
    const OverlayModes click_through{true, false};
    const OverlayModes interactive{true, true};
    // The second argument is the value last sent, empty before the first frame, so that frame
    // sends either value. Passthrough is the inverse of the second mode: {true, false} wants it
    // on.
    EXPECT_EQ(tarv::passthrough_to_send(click_through, std::nullopt), true) << "first frame";
    EXPECT_EQ(tarv::passthrough_to_send(interactive, std::nullopt), false) << "first frame, interactive";
    EXPECT_EQ(tarv::passthrough_to_send(click_through, true), std::nullopt);
    // An empty optional does not equal false, so this requires an explicit switch-off and not
    // merely silence.
    EXPECT_EQ(tarv::passthrough_to_send(interactive, true), false);
    EXPECT_EQ(tarv::passthrough_to_send(click_through, false), true);
    EXPECT_EQ(tarv::passthrough_to_send(interactive, false), std::nullopt);
}

}  // namespace

namespace tarv {
namespace {

TEST(FrameDecisions, TheOverlayIsShownAndHoldsItsKeysOnlyWithTheGameInFront) {
    const GameWindow normal{false, {0, 0, 800, 600}};
    const GameWindow minimised{true, {0, 0, 800, 600}};
    struct Case {
        const char* name;
        bool follows;
        // Keeps the overlay shown but not its keys: with another window in front the result is
        // {true, false}, so that window gets the keys.
        bool always_shown;
        GameView view;
        Presence expected;
    };
    const std::vector<Case> cases = {
        {"no game", true, false, {std::nullopt, InFront::Other}, {false, false}},
        {"game in front", true, false, {normal, InFront::Game}, {true, true}},
        {"overlay in front", true, false, {normal, InFront::Overlay}, {true, true}},
        {"another window in front", true, false, {normal, InFront::Other}, {false, false}},
        {"game minimised", true, false, {minimised, InFront::Other}, {false, false}},
        // Some systems leave a minimised window active.
        {"game minimised yet active", true, false, {minimised, InFront::Game}, {false, false}},
        {"overlay in front without a game", true, false, {std::nullopt, InFront::Overlay}, {false, false}},
        {"always shown, game in front", true, true, {normal, InFront::Game}, {true, true}},
        {"always shown, another in front", true, true, {normal, InFront::Other}, {true, false}},
        {"always shown, no game", true, true, {std::nullopt, InFront::Other}, {true, false}},
        {"following no game", false, false, {std::nullopt, InFront::Other}, {true, true}},
        {"following no game, another in front", false, false, {normal, InFront::Other}, {true, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(overlay_presence(c.follows, c.always_shown, c.view), c.expected) << c.name;
    }
}

TEST(FrameDecisions, TheOverlayIsPlacedWhenShownAgainOrWhenTheGameChangesMonitor) {
    const ScreenRect left{0, 0, 1920, 1080};
    const ScreenRect right{1920, -200, 2560, 1440};
    struct Case {
        const char* name;
        bool shown_again;
        std::optional<ScreenRect> game_monitor;
        // Differs from game_monitor when the game is gone, yet that alone must not cause a
        // placement: nothing against left gives {nullopt, false}, while right against left gives
        // {right, true}.
        std::optional<ScreenRect> placed_on;
        Placement expected;
    };
    const std::vector<Case> cases = {
        {"steady over the game", false, left, left, {left, false}},
        {"game moved to the other monitor", false, right, left, {right, true}},
        {"first placement over the game", false, left, std::nullopt, {left, true}},
        {"shown again on the same monitor", true, left, left, {left, true}},
        {"no game: its own monitor, drift alone places", false, std::nullopt, left, {std::nullopt, false}},
        {"no game, shown again", true, std::nullopt, std::nullopt, {std::nullopt, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(overlay_placement(c.shown_again, c.game_monitor, c.placed_on), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tarv
