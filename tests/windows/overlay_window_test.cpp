// tarv-overlay-poc.exe under Wine on a private X server: windowed mock mode
// draws the map and the player panel, and the auto-close ends it with status
// 0. Linked last so that Wine switches to a display once, after the headless
// runs.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tests/support/screen.hpp"
#include "tests/windows/wine.hpp"

namespace tarv::wine_test {
namespace {

namespace gui = tarv::gui_test;

constexpr gui::Pixel WINDOWED_BACKGROUND{16, 22, 30, 255};

bool near_gold(const gui::Pixel& p) {
    auto close = [](int a, int b) { return a - b < 40 && b - a < 40; };
    return close(p.r, 224) && close(p.g, 193) && close(p.b, 77);
}

// What the map area of a capture holds: how many colours (a picture has
// many, a flat fill few) and where its gold player ring is.
struct MapArea {
    std::size_t colours = 0;
    int gold = 0;
    double gold_x = 0, gold_y = 0;
};

// The map's picture, in window pixels: below the "Map" window's controls.
constexpr int MAP_LEFT = 345, MAP_RIGHT = 675, MAP_TOP = 145, MAP_BOTTOM = 430;

MapArea map_area(const gui::Screenshot& shot) {
    MapArea area;
    std::set<std::uint32_t> colours;
    for (int y = MAP_TOP; y < MAP_BOTTOM; ++y) {
        for (int x = MAP_LEFT; x < MAP_RIGHT; ++x) {
            const auto p = shot.at(x, y);
            colours.insert(std::uint32_t(p.r) << 16 | std::uint32_t(p.g) << 8 | p.b);
            if (near_gold(p)) {
                ++area.gold;
                area.gold_x += x;
                area.gold_y += y;
            }
        }
    }
    area.colours = colours.size();
    if (area.gold > 0) {
        area.gold_x /= area.gold;
        area.gold_y /= area.gold;
    }
    return area;
}

TEST(OverlayWindowUnderWine, WindowedMockDrawsTheMapAndThePanel) {
    ASSERT_EQ(setup_problem(), "");
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    DisplayRun overlay((windows_bin_dir() / "tarv-overlay-poc.exe").string(),
                       {"--windowed", "--mock", "--auto-close-ms", "16000", "--harness-id", "wine-gui"});
    // A fresh Wine prefix takes a while to set itself up.
    const auto window = gui::find_window("wine-gui", 60000);
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();

    // The map decodes on its own thread and streams in over many frames.
    const auto shot_dir = windows_bin_dir().parent_path() / "gui-shots";
    std::filesystem::create_directories(shot_dir);
    const auto shot_path = shot_dir / "wine-windowed-mock.png";
    std::optional<gui::Screenshot> shot;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(13);
    while (std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        shot = gui::capture_window(*window, shot_path);
        if (!shot || shot->width != 960 || shot->height != 680) continue;
        const MapArea map = map_area(*shot);
        if (map.colours > 2000 && map.gold >= 20) break;
    }
    ASSERT_TRUE(shot.has_value());
    ASSERT_EQ(shot->width, 960);
    ASSERT_EQ(shot->height, 680);
    SCOPED_TRACE("screenshot: " + shot_path.string());

    EXPECT_EQ(shot->at(940, 660), WINDOWED_BACKGROUND);
    EXPECT_EQ(shot->at(700, 600), WINDOWED_BACKGROUND);
    const MapArea map = map_area(*shot);
    EXPECT_GT(map.colours, 2000u);
    EXPECT_GE(map.gold, 20);
    EXPECT_NEAR(map.gold_x, (MAP_LEFT + MAP_RIGHT) / 2.0, 20);
    EXPECT_NEAR(map.gold_y, (MAP_TOP + MAP_BOTTOM) / 2.0, 20);

    // "My Dino": its light texts and its statistic bars over a darker fill.
    int light = 0;
    int background = 0;
    for (int y = 95; y < 330; ++y) {
        for (int x = 20; x < 300; ++x) {
            const auto p = shot->at(x, y);
            if (p.r > 200 && p.g > 200 && p.b > 200) ++light;
            if (p == WINDOWED_BACKGROUND) ++background;
        }
    }
    EXPECT_GT(light, 300);
    EXPECT_EQ(background, 0);

    EXPECT_EQ(overlay.wait_exit(30000), std::optional<int>(0)) << overlay.stderr_text();
}

}  // namespace
}  // namespace tarv::wine_test
