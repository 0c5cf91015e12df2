#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "overlay_test_support.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/screen.hpp"

namespace {

using namespace tarv::gui_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An EWMH window manager: the root names a check window that names itself.
bool window_manager_running(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool running = false;
    if (XGetWindowProperty(display, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        count == 1) {
        running = true;
    }
    if (data != nullptr) XFree(data);
    return running;
}

Window active_window(Display* display) {
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window window = None;
    if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        count == 1) {
        window = static_cast<Window>(*reinterpret_cast<long*>(data));
    }
    if (data != nullptr) XFree(data);
    return window;
}

// The root's child that holds `window` (the manager's frame around it).
Window top_level(Display* display, Window window) {
    while (true) {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return None;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == None) return window;
        window = parent;
    }
}

// True when `upper` lies above `lower` in the root's stacking order.
bool stacked_above(Display* display, Window upper, Window lower) {
    const Window a = top_level(display, upper), b = top_level(display, lower);
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return false;
    int pos_a = -1, pos_b = -1;
    for (unsigned i = 0; i < count; ++i) {  // bottom to top
        if (children[i] == a) pos_a = static_cast<int>(i);
        if (children[i] == b) pos_b = static_cast<int>(i);
    }
    if (children != nullptr) XFree(children);
    return pos_a >= 0 && pos_b >= 0 && pos_a > pos_b;
}

bool viewable(const std::string& window) {
    const auto facts = window_facts(window);
    return facts && facts->viewable;
}

void xdotool_run(const std::string& arguments) {
    const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// A stand-in window: the game, or another program the player turns to.
class StandIn {
public:
    StandIn(const std::string& title, int x, int y)
        : process_(fs::path(TARV_BIN_DIR) / "tarv-stand-in-game",
                   {"--title", title, "--geometry", std::to_string(x), std::to_string(y), "900", "600"},
                   tarv::test::ChildOptions{{}, /*with_display=*/true}) {
        const auto line = process_.first_stdout_line(10000);
        if (line && line->starts_with("window ")) id_ = std::stoul(line->substr(7), nullptr, 0);
    }
    Window id() const { return id_; }
    std::string id_text() const { return std::to_string(id_); }
    std::string keys() const { return process_.stdout_text(); }

private:
    tarv::test::ChildProcess process_;
    Window id_ = None;
};

class GameWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!tarv::test::display_available()) return;
        display_ = open_test_display();
        if (display_ == nullptr || window_manager_running(display_)) return;
        // The manager keeps the active window that the overlay follows.
        manager_ = new tarv::test::ChildProcess("/usr/bin/openbox", {}, tarv::test::ChildOptions{{}, true});
        for (int i = 0; i < 50 && !window_manager_running(display_); ++i) std::this_thread::sleep_for(100ms);
    }
    static void TearDownTestSuite() {
        if (manager_ != nullptr) {
            // Asked to end, the manager takes its marks off the root window.
            // Killed, it would leave _NET_SUPPORTING_WM_CHECK naming a window
            // that is gone, and GLFW 3.3.8 then aborts creating the next
            // overlay's window (it asserts in its X error handling).
            ::kill(manager_->pid(), SIGTERM);
            manager_->wait_exit(3000);
            delete manager_;
            manager_ = nullptr;
            XDeleteProperty(display_, DefaultRootWindow(display_),
                            XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False));
            // The server's default focus, keys to the window under the
            // pointer, is what the other tests run with.
            XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
            XSync(display_, False);
        }
        if (display_ != nullptr) XCloseDisplay(display_);
        display_ = nullptr;
    }
    void SetUp() override {
        TARV_REQUIRE_DISPLAY();
        ASSERT_NE(display_, nullptr);
        ASSERT_TRUE(window_manager_running(display_)) << "no window manager (./scripts/setup installs openbox)";
        ASSERT_TRUE(hot_keys_free(3000));
    }
    static Window active() { return active_window(display_); }

    static inline Display* display_ = nullptr;
    static inline tarv::test::ChildProcess* manager_ = nullptr;
};

int frames_logged(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    int frames = 0;
    while (std::getline(in, line)) frames += line.starts_with("frame ");
    return frames;
}

TEST_F(GameWindow, TheOverlayIsSeenOnlyOverTheGameAndLeavesF1ToOtherPrograms) {
    // Named per process: other checkouts on the machine run this test too.
    const fs::path log = fs::temp_directory_path() / ("tarv-game-window-frames-" + std::to_string(getpid()) + ".log");
    fs::remove(log);
    OverlayProcess overlay({"--overlay", "--mock", "--auto-close-ms", "60000", "--harness-id", "gw-follow"},
                           {{"OVERLAY_GAME_WINDOW", "Stand-in Game gw"}, {"OVERLAY_FRAME_LOG", log.string()}});
    const auto window = find_window("gw-follow", 10000);
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();

    // Before the game exists: not on the screen, no frame drawn, F1 free.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(viewable(*window));
    EXPECT_EQ(frames_logged(log), 0);
    EXPECT_TRUE(hot_keys_free(0));
    EXPECT_EQ(overlay.stderr_text().find("[hotkey]"), std::string::npos) << overlay.stderr_text();

    // The game starts and comes to the front: the overlay covers it, above
    // it, and takes the keys; the game keeps the focus.
    StandIn game("Stand-in Game gw", 200, 150);
    ASSERT_NE(game.id(), None);
    ASSERT_TRUE(eventually([&] { return active() == game.id(); }, 5000));
    ASSERT_TRUE(eventually([&] { return covers_screen(*window) && views_shown(*window); }, 5000))
        << overlay.stderr_text();
    EXPECT_TRUE(stacked_above(display_, window_number(*window), game.id()));
    EXPECT_NE(overlay.stderr_text().find("[hotkey] F1 registered (id=160)\n[hotkey] Shift+F1 registered"),
              std::string::npos)
        << overlay.stderr_text();
    EXPECT_EQ(active(), game.id());
    type_key("F1");  // taken by the overlay, not the game
    EXPECT_TRUE(eventually([&] { return !views_shown(*window); }, 1500));
    type_key("F1");
    EXPECT_TRUE(eventually([&] { return views_shown(*window); }, 1500));

    // Another program in front: the overlay leaves the screen, draws
    // nothing, and F1 reaches that program.
    StandIn other("Other Program gw", 300, 200);
    ASSERT_NE(other.id(), None);
    ASSERT_TRUE(eventually([&] { return active() == other.id(); }, 5000));
    EXPECT_TRUE(eventually([&] { return !viewable(*window); }, 1500));
    std::this_thread::sleep_for(500ms);
    const int frames_when_hidden = frames_logged(log);
    type_key("F1");
    EXPECT_TRUE(eventually([&] { return other.keys().find("key F1\n") != std::string::npos; }, 2000)) << other.keys();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(frames_logged(log), frames_when_hidden) << "frames drawn while hidden";
    EXPECT_EQ(game.keys().find("key "), std::string::npos)
        << "the overlay held F1 while the game was in front: " << game.keys();

    // Back to the game, as Alt+Tab or a click does: above it again within
    // a repaint interval or so.
    xdotool_run("windowactivate --sync " + game.id_text());
    EXPECT_TRUE(eventually([&] { return viewable(*window) && covers_screen(*window); }, 1500));
    EXPECT_TRUE(eventually([&] { return stacked_above(display_, window_number(*window), game.id()); }, 1500));
    EXPECT_EQ(active(), game.id());

    // Minimised: gone; restored: back.
    xdotool_run("windowminimize --sync " + game.id_text());
    EXPECT_TRUE(eventually([&] { return !viewable(*window); }, 1500));
    xdotool_run("windowactivate --sync " + game.id_text());
    EXPECT_TRUE(eventually([&] { return viewable(*window); }, 1500));

    // Interactive and back to click-through: the game keeps the focus. The
    // pointer's window is the manager's frame around the overlay.
    const auto overlay_takes_pointer = [&] {
        const unsigned long taker = window_taking_pointer_at(QUIT_X, QUIT_Y);
        return taker == window_number(*window) || taker == top_level(display_, window_number(*window));
    };
    type_key("shift+F1");
    EXPECT_TRUE(eventually(overlay_takes_pointer, 1500));
    click_at(DINO_X, DINO_Y);
    std::this_thread::sleep_for(300ms);  // the manager may hold the pointer through a click
    type_key("shift+F1");
    EXPECT_TRUE(eventually([&] { return !overlay_takes_pointer(); }, 3000));
    EXPECT_EQ(active(), game.id());
    fs::remove(log);
}

TEST_F(GameWindow, AlwaysShownStaysOverOtherProgramsButLeavesThemTheKeys) {
    OverlayProcess overlay({"--overlay", "--mock", "--auto-close-ms", "60000", "--harness-id", "gw-always",
                            "--game-window", "Stand-in Game ga", "--always-shown"},
                           {});
    const auto window = shaped_overlay_window("gw-always");
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();
    EXPECT_TRUE(hot_keys_free(0)) << "no game yet: the keys stay free";

    StandIn game("Stand-in Game ga", 200, 150);
    ASSERT_TRUE(eventually([&] { return active() == game.id(); }, 5000));
    EXPECT_TRUE(eventually([&] { return !hot_keys_free(0); }, 1500));

    StandIn other("Other Program ga", 300, 200);
    ASSERT_TRUE(eventually([&] { return active() == other.id(); }, 5000));
    EXPECT_TRUE(eventually([&] { return hot_keys_free(0); }, 1500));
    EXPECT_TRUE(viewable(*window));
    EXPECT_TRUE(views_shown(*window));
}

}  // namespace
