/*
 * Checks how the overlay's native window is kept in shape: its two style words, its place over a
 * monitor, and whether the mouse passes through it. The first tests call the shaping functions on
 * a recording window and compare the exact sequence of native calls, so an extra or reordered call
 * fails. The last two run whole app frames against a recording host and check that handles, shape
 * repairs and passthrough changes reach it at the right time and are not repeated.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/app/frame_fixture.hpp"
#include "overlay/native/window_control.hpp"

namespace {

using namespace tarv::testing;
using tarv::ScreenRect;
using Calls = std::vector<std::string>;

// Styles as GLFW leaves them: an undecorated popup with a system menu and a
// minimize box, clipping its children and siblings; extended: an app window
// that is topmost, layered and transparent (the shell's passthrough).
constexpr std::uint32_t GLFW_POPUP_STYLE = 0x860A0000;
constexpr std::uint32_t GLFW_EX_STYLE = 0x000C0028;
// The GLFW style without the system menu and minimize box bits, 0x000A0000.
constexpr std::uint32_t SHAPED_STYLE = 0x86000000;
// The GLFW extended style plus 0x08000080, the bits for a window that is not activated and one
// that is a tool window.
constexpr std::uint32_t SHAPED_EX_STYLE = 0x080C00A8;

// Both words are read first, and only those that differ are written. With no drift the sequence
// ends after the reads, so a steady window is neither moved nor looked up on a monitor.
TEST(OverlayShape, RewritesOnlyWhatDriftedAndPlacesTheWindowAfterARewrite) {
    struct Case {
        const char* name;
        std::uint32_t style;
        std::uint32_t ex_style;
        std::optional<ScreenRect> monitor;
        Calls calls;
    };
    // The place flags show and do not activate the window (0x0050); a rewritten window style adds
    // 0x0020, without which Windows keeps using the cached frame. In the framed case 0x17CF0000
    // becomes 0x96000000: visible and clipping stay, popup is added, and the maximized and
    // overlapped bits go. An extended style of 0 becomes just 0x08000080, so topmost and layered
    // are not forced on. With no monitor found, the window is placed as 1 x 1 at the origin.
    const std::vector<Case> cases = {
        {"a new window: both words",
         GLFW_POPUP_STYLE,
         GLFW_EX_STYLE,
         ScreenRect{0, 0, 2560, 1440},
         {"read ex", "read style", "style=0x86000000", "ex=0x080c00a8", "monitor", "place 0,0 2560x1440 flags=0x0070"}},
        {"framed and maximized: the window style alone",
         0x17CF0000,  // visible, maximized, overlapped window, clipping
         SHAPED_EX_STYLE,
         ScreenRect{0, 0, 2560, 1440},
         {"read ex", "read style", "style=0x96000000", "monitor", "place 0,0 2560x1440 flags=0x0070"}},
        {"the extended style alone",
         SHAPED_STYLE,
         GLFW_EX_STYLE,
         ScreenRect{0, 0, 2560, 1440},
         {"read ex", "read style", "ex=0x080c00a8", "monitor", "place 0,0 2560x1440 flags=0x0050"}},
        {"nothing drifted", SHAPED_STYLE, SHAPED_EX_STYLE, ScreenRect{0, 0, 2560, 1440}, {"read ex", "read style"}},
        {"a monitor left of and above the primary",
         SHAPED_STYLE,
         0,
         ScreenRect{-1920, -200, 1920, 1080},
         {"read ex", "read style", "ex=0x08000080", "monitor", "place -1920,-200 1920x1080 flags=0x0050"}},
        {"no monitor found",
         SHAPED_STYLE,
         0,
         std::nullopt,
         {"read ex", "read style", "ex=0x08000080", "monitor", "place 0,0 1x1 flags=0x0050"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeLog log{c.style, c.ex_style, c.monitor, {}};
        RecordingWindow window(log);
        tarv::restore_overlay_shape(window);
        EXPECT_EQ(log.calls, c.calls);
    }
}

TEST(OverlayShape, OverTheGamesMonitorItIsPlacedWhenAskedEvenWithoutDrift) {
    const ScreenRect game_monitor{1920, 0, 2560, 1440};
    struct Case {
        const char* name;
        std::uint32_t ex_style;
        bool place;
        Calls calls;
    };
    // No "monitor" call is expected here, because the rectangle is passed in and the window's own
    // monitor is not looked up.
    const std::vector<Case> cases = {
        {"shown again, nothing drifted",
         SHAPED_EX_STYLE,
         true,
         {"read ex", "read style", "place 1920,0 2560x1440 flags=0x0050"}},
        {"nothing drifted, not asked", SHAPED_EX_STYLE, false, {"read ex", "read style"}},
        {"drifted: repaired over the game's monitor, not its own",
         0,
         false,
         {"read ex", "read style", "ex=0x08000080", "place 1920,0 2560x1440 flags=0x0050"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The window's own monitor is set to a different rectangle, so a placement at 1920,0 can
        // only come from the one passed in.
        NativeLog log{SHAPED_STYLE, c.ex_style, ScreenRect{0, 0, 1920, 1080}, {}};
        RecordingWindow window(log);
        tarv::restore_overlay_shape(window, game_monitor, c.place);
        EXPECT_EQ(log.calls, c.calls);
    }
}

TEST(OverlayShape, NearestMonitorIsTheMostOverlappedElseTheClosest) {
    const std::vector<ScreenRect> monitors = {{0, 0, 1920, 1080}, {-1280, -300, 1280, 1024}, {1920, 0, 2560, 1440}};
    struct Case {
        const char* name;
        ScreenRect window;
        std::optional<ScreenRect> monitor;
    };
    // The window at x 1800 to 2800 covers 120 columns of the primary and 880 of the right monitor,
    // so the right one wins. The one at y 1500 is 420 below the primary, nearer than either other
    // monitor. A window of no size overlaps no area, so closeness decides for it.
    const std::vector<Case> cases = {
        {"inside the left monitor", {-1000, -200, 400, 300}, monitors[1]},
        {"mostly on the right monitor", {1800, 100, 1000, 500}, monitors[2]},
        {"off every monitor, closest to the primary", {100, 1500, 200, 200}, monitors[0]},
        {"a point on the primary", {10, 10, 0, 0}, monitors[0]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tarv::nearest_monitor_of(c.window, monitors), c.monitor);
    }
    EXPECT_EQ(tarv::nearest_monitor_of({0, 0, 10, 10}, {}), std::nullopt);
}

TEST_F(FrameLoop, FirstOverlayFrameWithAHandleShapesTheWindowThenLeavesItAlone) {
    host.native.style = GLFW_POPUP_STYLE;
    host.native.ex_style = GLFW_EX_STYLE;
    host.offered = {};  // the shell has no native window to offer yet
    auto app = make_app(true);

    run_frame(*app);
    // Passthrough goes through the host and does not wait for a native handle, while shaping does.
    EXPECT_EQ(host.passthrough_sent, std::vector<bool>{true});
    EXPECT_FALSE(app->window_handle().has_value());
    EXPECT_TRUE(host.native.calls.empty());

    host.offered = {SOME_HWND, nullptr};
    run_frame(*app);
    ASSERT_TRUE(app->window_handle().has_value());
    EXPECT_EQ(app->window_handle()->window, SOME_HWND);
    EXPECT_EQ(host.native.calls, (Calls{"read ex", "read style", "style=0x86000000", "ex=0x080c00a8", "monitor",
                                        "place 0,0 1920x1080 flags=0x0070"}));

    // The stored handle stays in use whatever the shell offers later.
    host.native.calls.clear();
    host.offered = {0x9999, nullptr};
    run_frame(*app);
    // The words written in the frame before now read back as wanted, so a later frame costs two
    // reads and no writes.
    EXPECT_EQ(host.native.calls, (Calls{"read ex", "read style"}));
    EXPECT_EQ(app->window_handle()->window, SOME_HWND);
    // The window control is opened once and kept across frames, even though the host has offered
    // another handle.
    EXPECT_EQ(host.controls_opened, 1);
    EXPECT_EQ(host.passthrough_sent, std::vector<bool>{true});
}

TEST_F(FrameLoop, PassthroughFollowsShiftF1InOverlayModeAndWindowedModeTouchesNothing) {
    auto overlay = make_app(true);
    run_frame(*overlay);  // first frame: on
    run_frame(*overlay);  // unchanged: nothing
    // The first key switches the mouse mode and the second hides the overlay. Both are handled in
    // the same frame, so the switch has to work although the overlay ends up hidden.
    hotkeys.queue.push_back({33554592, true});
    hotkeys.queue.push_back({160, true});  // hidden still switches the mouse
    run_frame(*overlay);                   // interactive: off
    ASSERT_FALSE(overlay->modes().visible);
    run_frame(*overlay);
    hotkeys.queue.push_back({33554592, true});
    run_frame(*overlay);  // click-through again: on
    // Five frames ran but only three sent anything: the first, the switch to interactive and the
    // switch back. The frames between them repeat no value.
    EXPECT_EQ(host.passthrough_sent, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(overlay->applied_passthrough(), std::optional<bool>(true));

    // A fresh host drops what the overlay run recorded, so the empty checks below speak for
    // windowed mode alone.
    host = RecordingHost{};
    auto windowed = make_app(false);
    hotkeys.queue.push_back({33554592, true});
    run_frame(*windowed);
    run_frame(*windowed);
    EXPECT_TRUE(host.passthrough_sent.empty());
    EXPECT_EQ(host.controls_opened, 0);
    EXPECT_TRUE(host.native.calls.empty());
    // The value stays unset instead of becoming false, which tells "not applied" apart from
    // "switched off".
    EXPECT_FALSE(windowed->applied_passthrough().has_value());
    EXPECT_FALSE(windowed->window_handle().has_value());
}

}  // namespace
