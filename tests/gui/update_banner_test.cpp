// The overlay's first start after an update shows "Updated to {version}" and
// the release's notes, from the note the launcher left beside the program;
// the next start shows nothing. A copy of the overlay runs from a folder of
// its own, so the note is beside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "common/release_notes.hpp"
#include "tests/support/screen.hpp"

namespace {

using namespace tarv::gui_test;
namespace fs = std::filesystem;

constexpr Pixel WINDOWED_BACKGROUND{16, 22, 30, 255};
// The banner's title line, in window pixels at scale 1.
constexpr int TITLE_LEFT = 20, TITLE_RIGHT = 200, TITLE_TOP = 495, TITLE_BOTTOM = 520;

bool near_gold(const Pixel& p) {
    auto close = [](int a, int b) { return a - b < 40 && b - a < 40; };
    return close(p.r, 224) && close(p.g, 193) && close(p.b, 77);
}

int gold_in_title(const Screenshot& shot) {
    int gold = 0;
    for (int y = TITLE_TOP; y < TITLE_BOTTOM; ++y) {
        for (int x = TITLE_LEFT; x < TITLE_RIGHT; ++x) gold += near_gold(shot.at(x, y)) ? 1 : 0;
    }
    return gold;
}

std::optional<Screenshot> run_and_capture(const fs::path& exe, const std::string& id, const fs::path& png) {
    OverlayProcess overlay({"--windowed", "--mock", "--auto-close-ms", "5000", "--harness-id", id}, {}, exe);
    const auto window = find_window(id, 10000);
    EXPECT_TRUE(window.has_value()) << overlay.stderr_text();
    if (!window) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto shot = capture_window(*window, png);
    EXPECT_EQ(overlay.wait_exit(15000), std::optional<int>(0)) << overlay.stderr_text();
    return shot;
}

TEST(UpdateBanner, TheFirstStartAfterAnUpdateShowsItsNotesAndTheNextDoesNot) {
    TARV_REQUIRE_DISPLAY();
    const fs::path dir = fs::path(::testing::TempDir()) / "tarv-banner-install";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path exe = dir / "tarv-overlay-poc";
    fs::copy_file(fs::path(TARV_BIN_DIR) / "tarv-overlay-poc", exe);
    std::ofstream(dir / tarv::RELEASE_NOTES_FILE, std::ios::binary)
        << tarv::format_release_notes({"2.0.0",
                                       "Player names now show in every script.\n"
                                       "The map follows you again after a respawn."});

    const auto first = run_and_capture(exe, "gui-banner-first", screenshot_dir() / "update-banner.png");
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(gold_in_title(*first), 40) << "no gold title where the banner opens";
    EXPECT_NE(first->at(300, 540), WINDOWED_BACKGROUND) << "no banner fill under the title";
    EXPECT_FALSE(fs::exists(dir / tarv::RELEASE_NOTES_FILE));
    EXPECT_TRUE(fs::exists(dir / tarv::SHOWN_RELEASE_NOTES_FILE));

    const auto second = run_and_capture(exe, "gui-banner-second", screenshot_dir() / "update-banner-again.png");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(gold_in_title(*second), 0);
    EXPECT_EQ(second->at(300, 540), WINDOWED_BACKGROUND);
    fs::remove_all(dir);
}

}  // namespace
