// tarv-overlay-poc.exe following a stand-in game under Wine, on a private X
// server: Wine keeps the foreground window itself, so no window manager runs.
// Without one the X focus follows the pointer, so whether the game keeps the
// keyboard is not something this run can show (docs/windows.md).

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/screen.hpp"
#include "tests/windows/wine.hpp"

namespace tarv::wine_test {
namespace {

namespace gui = tarv::gui_test;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

bool viewable(const std::string& window) {
    const auto facts = gui::window_facts(window);
    return facts && facts->viewable;
}

// True when `upper` lies above `lower` among the root's children.
bool stacked_above(const std::string& upper, const std::string& lower) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    int pos_upper = -1, pos_lower = -1;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {  // bottom to top
            if (children[i] == std::stoul(upper, nullptr, 0)) pos_upper = static_cast<int>(i);
            if (children[i] == std::stoul(lower, nullptr, 0)) pos_lower = static_cast<int>(i);
        }
    }
    if (children != nullptr) XFree(children);
    XCloseDisplay(display);
    return pos_upper >= 0 && pos_lower >= 0 && pos_upper > pos_lower;
}

// The X window Wine shows for a Win32 window titled `title`, once viewable.
std::optional<std::string> shown_window(const std::string& title, int timeout_ms) {
    const auto window = gui::find_window(title, timeout_ms);
    if (!window || !eventually([&] { return viewable(*window); }, timeout_ms)) return std::nullopt;
    return window;
}

TEST(GameWindowUnderWine, ShownAndTopmostOnlyWhileTheGameIsInFrontAndHoldingF1Then) {
    ASSERT_EQ(setup_problem(), "");
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const std::string stand_in = (windows_bin_dir() / "tarv-stand-in-game.exe").string();

    DisplayRun game(stand_in, {"--title", "Stand-in Game wine", "--geometry", "100", "80", "900", "600"});
    const auto game_window = shown_window("Stand-in Game wine", 60000);
    ASSERT_TRUE(game_window.has_value()) << game.stderr_text();

    DisplayRun overlay((windows_bin_dir() / "tarv-overlay-poc.exe").string(),
                       {"--overlay", "--mock", "--auto-close-ms", "90000", "--harness-id", "wine-game", "--game-window",
                        "Stand-in Game wine"});
    const auto window = shown_window("wine-game", 60000);
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();
    EXPECT_TRUE(eventually([&] { return stacked_above(*window, *game_window); }, 2000));
    EXPECT_TRUE(eventually(
        [&] { return overlay.stderr_text().find("[hotkey] F1 registered (id=160)") != std::string::npos; }, 3000))
        << overlay.stderr_text();

    // Another program in front: the overlay leaves the screen and F1
    // reaches that program.
    DisplayRun other(stand_in, {"--title", "Other Program wine", "--geometry", "300", "200", "700", "500",
                                "--switch-to", "Stand-in Game wine"});
    const auto other_window = shown_window("Other Program wine", 30000);
    ASSERT_TRUE(other_window.has_value()) << other.stderr_text();
    EXPECT_TRUE(eventually([&] { return !viewable(*window); }, 3000));
    gui::type_key("F1");
    EXPECT_TRUE(eventually([&] { return other.stdout_text().find("key F1") != std::string::npos; }, 3000))
        << other.stdout_text();

    // The game comes back to the front (as a click on the task bar does): the
    // overlay is shown above it again and holds F1 again.
    gui::type_key("g");
    EXPECT_TRUE(eventually([&] { return other.stdout_text().find("key G") != std::string::npos; }, 3000))
        << other.stdout_text();
    EXPECT_TRUE(eventually([&] { return viewable(*window); }, 3000));
    EXPECT_TRUE(eventually([&] { return stacked_above(*window, *game_window); }, 2000));
    // F1 is the overlay's again: the other program gets no second one.
    std::this_thread::sleep_for(500ms);
    gui::type_key("F1");
    std::this_thread::sleep_for(1000ms);
    const std::string other_keys = other.stdout_text();
    EXPECT_EQ(other_keys.find("key F1", other_keys.find("key F1") + 1), std::string::npos) << other_keys;
}

}  // namespace
}  // namespace tarv::wine_test
