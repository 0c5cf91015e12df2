// tarv-overlay-poc.exe under Wine on a private X server: windowed mock mode
// draws the map and the player panel, and the auto-close ends it with status
// 0. Linked last so that Wine switches to a display once, after the headless
// runs.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

// Wine 8 reports no Windows build from 19041 on by name; a prefix of this
// test's own takes the build from its registry, as Windows keeps it. There
// the option is allowed, and the overlay makes the real call on its real
// window before the first frame shows it. Wine has no capture to leave a
// window out of: its stub fails the call as Windows does without desktop
// composition, and the run ends with that one line rather than show a window
// it could not keep out of captures.
TEST(OverlayWindowUnderWine, HidingFromCapturesAsksTheSystemForTheRealWindow) {
    ASSERT_EQ(setup_problem(), "");
    const std::filesystem::path prefix = wine_prefix().string() + "-windows-10-22h2";
    const auto reg = std::filesystem::path(::testing::TempDir()) / "tarv-windows-10-22h2.reg";
    {
        std::ofstream out(reg, std::ios::binary);
        out << "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
               "\"CurrentVersion\"=\"6.3\"\r\n\"CurrentBuild\"=\"19045\"\r\n\"CurrentBuildNumber\"=\"19045\"\r\n"
               "\"CurrentMajorVersionNumber\"=dword:0000000a\r\n\"CurrentMinorVersionNumber\"=dword:00000000\r\n"
               "\"CSDVersion\"=-\r\n";
    }
    const auto set = run_headless_in(prefix, "reg", {"import", wine_path(reg)});
    ASSERT_EQ(set.status, 0) << set.failure << set.out << set.err;

    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    DisplayRun overlay((windows_bin_dir() / "tarv-overlay-poc.exe").string(),
                       {"--overlay", "--mock", "--game-window", "", "--hide-from-capture", "--auto-close-ms", "20000"},
                       prefix);
    const auto status = overlay.wait_exit(90000);
    ASSERT_TRUE(status.has_value()) << "still running: " << overlay.stderr_text();
    const std::string err = overlay.stderr_text();
    const std::string line = "Error: keeping the window out of screen captures: SetWindowDisplayAffinity: ";
    const auto at = err.find(line);
    ASSERT_NE(at, std::string::npos) << err;
    const std::string rest = err.substr(at);
    EXPECT_TRUE(rest.ends_with(" (os error 8)\r\n")) << rest;  // ERROR_NOT_ENOUGH_MEMORY
    EXPECT_EQ(rest.find_first_of("\r\n"), rest.size() - 2) << rest;
    EXPECT_EQ(*status, 1);
}

}  // namespace
}  // namespace tarv::wine_test
