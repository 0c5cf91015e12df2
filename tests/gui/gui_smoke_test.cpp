#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>

#include "tests/support/screen.hpp"

namespace {

using namespace tarv::gui_test;

constexpr Pixel WINDOWED_BACKGROUND{16, 22, 30, 255};

// Waits long enough for the map's stripes to be in before a screenshot.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }

TEST(GuiSmoke, WindowedMockShowsOpaqueBackgroundAndBothWindows) {
    TARV_REQUIRE_DISPLAY();
    OverlayProcess overlay({"--windowed", "--mock", "--auto-close-ms", "6000", "--harness-id", "gui-windowed"}, {});
    const auto window = find_window("gui-windowed", 10000);
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();
    settle();
    const auto shot = capture_window(*window, screenshot_dir() / "windowed-mock.png");
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->width, 960);
    EXPECT_EQ(shot->height, 680);

    // Background far from every view; inside "My Dino" and inside "Map" the
    // translucent window fills darken it.
    EXPECT_EQ(shot->at(940, 660), WINDOWED_BACKGROUND);
    EXPECT_EQ(shot->at(700, 600), WINDOWED_BACKGROUND);
    EXPECT_NE(shot->at(150, 250), WINDOWED_BACKGROUND);
    EXPECT_NE(shot->at(510, 300), WINDOWED_BACKGROUND);

    EXPECT_EQ(overlay.wait_exit(15000), std::optional<int>(0)) << overlay.stderr_text();
}

// The map window's canvas shows the terrain picture, not just its plain
// background with the markers.
TEST(GuiSmoke, MapWindowShowsThePicture) {
    TARV_REQUIRE_DISPLAY();
    OverlayProcess overlay({"--windowed", "--mock", "--auto-close-ms", "6000", "--harness-id", "gui-map"}, {});
    const auto window = find_window("gui-map", 10000);
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();
    settle();
    const auto shot = capture_window(*window, screenshot_dir() / "windowed-map.png");
    ASSERT_TRUE(shot.has_value());
    std::set<std::uint32_t> colours;
    for (int y = 140; y < 430; y += 10) {
        for (int x = 345; x < 675; x += 10) {
            const Pixel p = shot->at(x, y);
            colours.insert(std::uint32_t{p.r} << 16 | std::uint32_t{p.g} << 8 | p.b);
        }
    }
    EXPECT_GE(colours.size(), 200u);
    EXPECT_EQ(overlay.wait_exit(15000), std::optional<int>(0)) << overlay.stderr_text();
}

TEST(GuiSmoke, F1InTheWindowHidesTheViewsButNotTheBackground) {
    TARV_REQUIRE_DISPLAY();
    OverlayProcess overlay({"--windowed", "--mock", "--auto-close-ms", "6000", "--harness-id", "gui-f1"}, {});
    const auto window = find_window("gui-f1", 10000);
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();
    settle();
    send_key(*window, "F1");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto shot = capture_window(*window, screenshot_dir() / "windowed-hidden.png");
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->at(150, 250), WINDOWED_BACKGROUND);
    EXPECT_EQ(shot->at(510, 300), WINDOWED_BACKGROUND);
    EXPECT_EQ(overlay.wait_exit(15000), std::optional<int>(0)) << overlay.stderr_text();
}

TEST(GuiSmoke, OverlayModeClearsToTransparent) {
    TARV_REQUIRE_DISPLAY();
    OverlayProcess overlay({"--overlay", "--mock", "--auto-close-ms", "6000", "--harness-id", "gui-overlay"}, {});
    const auto window = find_window("gui-overlay", 10000);
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();
    settle();
    const auto shot = capture_window(*window, screenshot_dir() / "overlay-mock.png");
    ASSERT_TRUE(shot.has_value());
    // Away from the views nothing is drawn: fully transparent.
    EXPECT_EQ(shot->at(shot->width - 20, shot->height - 20).a, 0);
    EXPECT_EQ(shot->at(shot->width / 2, shot->height - 40).a, 0);
    // The "My Dino" window is drawn (partly opaque).
    EXPECT_GT(shot->at(150, 250).a, 0);
    EXPECT_EQ(overlay.wait_exit(15000), std::optional<int>(0)) << overlay.stderr_text();
}

TEST(GuiSmoke, AutoCloseBeforeTheFirstFrameEndsWithStatusZero) {
    TARV_REQUIRE_DISPLAY();
    OverlayProcess overlay({"--windowed", "--mock", "--auto-close-ms", "1"}, {});
    EXPECT_EQ(overlay.wait_exit(15000), std::optional<int>(0)) << overlay.stderr_text();
}

}  // namespace
