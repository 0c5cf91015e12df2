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
        if (c.limit_ms) limit = tarv::saturated_milliseconds(*c.limit_ms);
        EXPECT_EQ(tarv::auto_close_due(limit, c.elapsed), c.due) << c.name;
    }
}

TEST(FrameDecisions, TogglesAreFlagsThatFlipEachModeOnce) {
    struct Case {
        const char* name;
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
        tarv::ToggleRequests requests;
        if (c.window_f1_with_shift) requests.add_window_f1(*c.window_f1_with_shift);
        for (const auto& event : c.events) requests.add_hotkey(event);
        EXPECT_EQ(tarv::apply_toggles(OverlayModes{true, false}, requests), c.after) << c.name;
    }
}

TEST(FrameDecisions, PassthroughIsSentOnlyWhenItChanges) {
    const OverlayModes click_through{true, false};
    const OverlayModes interactive{true, true};
    EXPECT_EQ(tarv::passthrough_to_send(click_through, std::nullopt), true) << "first frame";
    EXPECT_EQ(tarv::passthrough_to_send(interactive, std::nullopt), false) << "first frame, interactive";
    EXPECT_EQ(tarv::passthrough_to_send(click_through, true), std::nullopt);
    EXPECT_EQ(tarv::passthrough_to_send(interactive, true), false);
    EXPECT_EQ(tarv::passthrough_to_send(click_through, false), true);
    EXPECT_EQ(tarv::passthrough_to_send(interactive, false), std::nullopt);
}

}  // namespace
