#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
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

// A window that moves to a monitor of another content scale draws as one
// started there: the same points, and text rasterised anew at the new scale
// rather than the old glyphs magnified (which would blur every letter).
TEST(GuiSmoke, AWindowGivenAnotherScaleDrawsAsOneStartedAtIt) {
    TARV_REQUIRE_DISPLAY();
    const auto shot_of = [](const std::string& id,
                            std::map<std::string, std::string> env) -> std::optional<Screenshot> {
        OverlayProcess overlay({"--windowed", "--mock", "--auto-close-ms", "6000", "--harness-id", id}, env);
        const auto window = find_window(id, 10000);
        if (!window) {
            ADD_FAILURE() << overlay.stderr_text();
            return std::nullopt;
        }
        settle();
        auto shot = capture_window(*window, screenshot_dir() / (id + ".png"));
        EXPECT_EQ(overlay.wait_exit(15000), std::optional<int>(0)) << overlay.stderr_text();
        return shot;
    };
    const auto moved = shot_of("gui-rescaled", {{"OVERLAY_TEST_SCALE", "1"}, {"OVERLAY_TEST_RESCALE", "2"}});
    const auto there = shot_of("gui-scale-2", {{"OVERLAY_TEST_SCALE", "2"}});
    ASSERT_TRUE(moved && there);
    ASSERT_EQ(moved->width, there->width);
    ASSERT_EQ(moved->height, there->height);

    // The header and the "My Dino" window, which hold only fixed texts in
    // mock mode; the map's picture is left out.
    int differing = 0, inked = 0;
    for (int y = 0; y < 672; ++y) {
        for (int x = 0; x < 640; ++x) {
            const Pixel a = moved->at(x, y), b = there->at(x, y);
            if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 24) ++differing;
            if (b.r + b.g + b.b > 3 * 150) ++inked;  // bright: text and bars
        }
    }
    EXPECT_GT(inked, 2000) << "the views are drawn at scale 2";
    EXPECT_LT(differing, 100) << "of " << 640 * 672 << " pixels";
}

TEST(GuiSmoke, AutoCloseBeforeTheFirstFrameEndsWithStatusZero) {
    TARV_REQUIRE_DISPLAY();
    OverlayProcess overlay({"--windowed", "--mock", "--auto-close-ms", "1"}, {});
    EXPECT_EQ(overlay.wait_exit(15000), std::optional<int>(0)) << overlay.stderr_text();
}

}  // namespace
