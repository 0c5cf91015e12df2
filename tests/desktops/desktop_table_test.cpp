// The desktop table: on each desktop a player runs, started headless by
// tests/desktops/desktop, the overlay over a full-screen stand-in game. What
// counts is what the player gets: the clicks the game receives, the pixels on
// the screen (the desktop's own screenshot), the window that has the keyboard.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/overlay_test_support.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/screen.hpp"

namespace {

using namespace tarv::gui_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Row {
    const char* name;     // the test's name
    const char* desktop;  // as tests/desktops/desktop knows it
    bool wayland = false;
    bool bypass_compositor = false;  // the game asks the compositor to step aside
    // Without a compositor showing the overlay's see-through parts, the
    // overlay's window is its views alone, so in interactive mode a click
    // between them still reaches the game. KWin steps aside for a game that
    // asks it to, and comes back while a window lies over the game: either.
    enum class Compositor { Composites, Absent, Either } compositor = Compositor::Composites;
};
using Compositor = Row::Compositor;

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.desktop << (row.bypass_compositor ? " (game bypasses the compositor)" : "");
}

const Row ROWS[] = {
    {"openbox", "openbox", false, false, Compositor::Absent},
    {"openbox_xcompmgr", "openbox-xcompmgr"},
    {"xfwm4", "xfwm4"},
    {"xfwm4_nocomp", "xfwm4-nocomp", false, false, Compositor::Absent},
    {"i3", "i3", false, false, Compositor::Absent},
    {"kwin_x11", "kwin_x11"},
    {"kwin_x11_game_bypasses_compositor", "kwin_x11", false, true, Compositor::Either},
    {"mutter_x11", "mutter-x11"},
    {"kwin_wayland", "kwin-wayland", true},
    {"mutter_wayland", "mutter-wayland", true},
    {"sway", "sway", true},
};

// Inside "My Dino" (about (12,86)-(312,336)), and a spot no view covers.
constexpr int PANEL_X = DINO_X, PANEL_Y = DINO_Y;
constexpr int EMPTY_X = 1300, EMPTY_Y = 500;
// Spots on a grid over the screen, where the pixels are compared.
constexpr int GRID = 25;
// A compositor may blend or dither a little; a view's pixel differs by far more.
constexpr int SAME_COLOUR = 24;
constexpr int OTHER_COLOUR = 60;

const fs::path DESKTOP_SCRIPT = fs::path(TARV_SOURCE_DIR) / "tests" / "desktops" / "desktop";

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// The other program's window is all of this colour (--colour c03c8c).
constexpr Rgb OTHER_PROGRAM{0xc0, 0x3c, 0x8c};

int channel_distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

std::string text(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// A binary PPM, as ImageMagick writes it.
std::optional<Image> read_ppm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Image image;
    int max = 0;
    if (!(in >> magic >> image.width >> image.height >> max) || magic != "P6" || max != 255) return std::nullopt;
    in.get();
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    if (!in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()))) {
        return std::nullopt;
    }
    return image;
}

Window active_window(Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window window = None;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        count == 1) {
        window = static_cast<Window>(*reinterpret_cast<long*>(data));
    }
    if (data != nullptr) XFree(data);
    return window;
}

// The root's child that holds `window` (a window manager's frame around it).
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

// Where a window is, for a failure's message.
std::string placement(const std::string& window) {
    const auto facts = window_facts(window);
    if (!facts) return "window gone";
    return std::string(facts->viewable ? "mapped" : "not mapped") + " at " + std::to_string(facts->x) + "," +
           std::to_string(facts->y) + " " + std::to_string(facts->width) + "x" + std::to_string(facts->height);
}

bool demands_attention(const WindowFacts& facts) {
    return std::find(facts.states.begin(), facts.states.end(), "_NET_WM_STATE_DEMANDS_ATTENTION") != facts.states.end();
}

// A stand-in window: the game, or another program the player turns to.
class StandIn {
public:
    explicit StandIn(const std::vector<std::string>& args)
        : process_(fs::path(TARV_BIN_DIR) / "tarv-stand-in-game", args, tarv::test::ChildOptions{{}, true}) {
        const auto line = process_.first_stdout_line(10000);
        if (line && line->starts_with("window ")) id_ = std::stoul(line->substr(7), nullptr, 0);
    }
    Window id() const { return id_; }
    std::string id_text() const { return std::to_string(id_); }
    std::string output() const { return process_.stdout_text(); }
    std::string errors() const { return process_.stderr_text(); }
    int clicks() const {
        const std::string out = output();
        int n = 0;
        for (std::size_t at = out.find("click "); at != std::string::npos; at = out.find("click ", at + 1)) ++n;
        return n;
    }

private:
    tarv::test::ChildProcess process_;
    Window id_ = None;
};

class DesktopTable : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Row& row = GetParam();
        dir_ = fs::temp_directory_path() / ("tarv-desktop-" + std::string(row.name) + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        // The desktop ends with this process, however it ends.
        const auto start = tarv::test::run_process(
            DESKTOP_SCRIPT, {"start", row.desktop, dir_.string(), "--owner", std::to_string(getpid())}, {}, 60000);
        started_ = true;
        if (start.status != 0) {
            const std::string said = start.out + start.err;
            if (row.wayland && said.starts_with("skipped: ")) {
                GTEST_SKIP() << said.substr(9, said.find('\n') - 9);
            }
            FAIL() << row.desktop << " did not start: " << said << start.failure;
        }
        ASSERT_TRUE(read_desktop_env()) << "no DISPLAY in " << (dir_ / "env");
        display_ = open_test_display();
        ASSERT_NE(display_, nullptr) << "cannot open " << std::getenv("DISPLAY");
        screen_ = screen_size();

        // A game draws all the time; the stand-in's picture comes back within
        // 100 ms wherever something lost it.
        std::vector<std::string> game_args{"--fullscreen", "--redraw-ms", "100"};
        if (row.bypass_compositor) game_args.push_back("--bypass-compositor");
        game_ = std::make_unique<StandIn>(game_args);
        ASSERT_NE(game_->id(), None) << game_->errors();
        const auto game_text = game_->id_text();
        const auto covers = [&] {
            const auto facts = window_facts(game_text);
            return facts && facts->x == 0 && facts->y == 0 && facts->width == screen_.width &&
                   facts->height == screen_.height;
        };
        // A busy sway has been seen to map the window tiled, the state set
        // before mapping unread: asked again as a mapped window asks.
        if (!eventually(covers, 3000)) ask_for_full_screen(game_->id());
        ASSERT_TRUE(eventually(covers, 10000)) << "the game never covered the " << screen_.width << "x"
                                               << screen_.height << " screen (" << placement(game_text) << ")";
        if (!eventually([&] { return active() == game_->id(); }, 3000)) activate(*game_);
        ASSERT_TRUE(eventually([&] { return active() == game_->id(); }, 5000)) << "the game never became active";

        // The screen before the overlay: once it shows the game's own pixels.
        std::string mismatch;
        ASSERT_TRUE(eventually(
            [&] {
                const auto game_pixels = capture_window(game_text, screenshot_dir() / (prefix() + "-game-window.png"));
                before_ = screenshot("before");
                if (!game_pixels || !before_) return false;
                mismatch = differences(*before_, [&](int x, int y) {
                    const Pixel p = game_pixels->at(x, y);
                    return std::optional<Rgb>(Rgb{p.r, p.g, p.b});
                });
                return mismatch.empty();
            },
            10000))
            << "the screen never showed the game: " << mismatch;

        overlay_ = std::make_unique<OverlayProcess>(
            std::vector<std::string>{"--overlay", "--mock", "--auto-close-ms", "240000", "--harness-id", harness_id()},
            std::map<std::string, std::string>{{"OVERLAY_GAME_WINDOW", "The Tarv"}});
        const auto window = find_window(harness_id(), 10000);
        ASSERT_TRUE(window.has_value()) << "no overlay window: " << overlay_->stderr_text();
        overlay_window_ = *window;
        ASSERT_TRUE(eventually([&] { return views_shown(overlay_window_); }, 10000))
            << "the overlay never drew its views (" << placement(overlay_window_) << ") " << overlay_->stderr_text();
    }

    void TearDown() override {
        overlay_.reset();
        other_.reset();
        game_.reset();
        if (display_ != nullptr) XCloseDisplay(display_);
        display_ = nullptr;
        forget_display();
        if (!started_) return;
        tarv::test::run_process(DESKTOP_SCRIPT, {"stop", dir_.string()}, {}, 30000);
        // The desktop's logs stay for a test that failed.
        if (HasFailure()) {
            std::printf("the desktop's logs: %s\n", dir_.c_str());
        } else {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

    // DISPLAY and XAUTHORITY for this process's X clients and its children.
    bool read_desktop_env() {
        const auto run = tarv::test::run_process(
            "/bin/bash", {"-c", "source \"$0\" && printf '%s\\n%s\\n' \"${DISPLAY:-}\" \"${XAUTHORITY:-}\"",
                          (dir_ / "env").string()});
        std::istringstream lines(run.out);
        std::string display, xauthority;
        std::getline(lines, display);
        std::getline(lines, xauthority);
        if (display.empty()) return false;
        setenv("DISPLAY", display.c_str(), 1);
        if (!xauthority.empty()) setenv("XAUTHORITY", xauthority.c_str(), 1);
        return true;
    }

    std::string prefix() const { return std::string("desktop-") + GetParam().name; }
    std::string harness_id() const { return std::string("dt-") + GetParam().name; }

    // The whole screen, from the desktop's own screenshot; a PNG copy stays
    // in gui-shots for people.
    std::optional<Image> screenshot(const std::string& what) const {
        const fs::path png = screenshot_dir() / (prefix() + "-" + what + ".png");
        const fs::path ppm = dir_ / "shot.ppm";
        const auto shot = tarv::test::run_process(
            DESKTOP_SCRIPT, {"screenshot", dir_.string(), png.string()},
            {{{"TARV_X_SCREENSHOT", (fs::path(TARV_BIN_DIR) / "tarv-x-screenshot").string()}}}, 20000);
        if (shot.status != 0) {
            ADD_FAILURE() << "screenshot: " << shot.err << shot.failure;
            return std::nullopt;
        }
        const auto convert = tarv::test::run_process("convert", {png.string(), "-depth", "8", "ppm:" + ppm.string()});
        if (convert.status != 0) return std::nullopt;
        auto image = read_ppm(ppm);
        if (image && (image->width != screen_.width || image->height != screen_.height)) {
            ADD_FAILURE() << "a " << image->width << "x" << image->height << " screenshot of a " << screen_.width << "x"
                          << screen_.height << " screen";
            return std::nullopt;
        }
        return image;
    }

    // Where `shot` differs from the colour `expected` gives (grid spots where
    // it gives one), as one line; empty when nowhere.
    template <typename Expected>
    std::string differences(const Image& shot, Expected expected) const {
        int spots = 0, differing = 0;
        std::string examples;
        for (int y = GRID / 2; y < shot.height; y += GRID) {
            for (int x = GRID / 2; x < shot.width; x += GRID) {
                const std::optional<Rgb> want = expected(x, y);
                if (!want) continue;
                ++spots;
                const Rgb got = shot.at(x, y);
                if (channel_distance(got, *want) <= SAME_COLOUR) continue;
                if (++differing <= 3) {
                    examples += " (" + std::to_string(x) + "," + std::to_string(y) + "): " + text(got) +
                                " on the screen, " + text(*want) + " expected;";
                }
            }
        }
        if (differing == 0) return "";
        return std::to_string(differing) + " of " + std::to_string(spots) + " spots differ, e.g." + examples;
    }

    Rgb before_at(int x, int y) const { return before_->at(x, y); }

    Window active() const { return active_window(display_); }
    unsigned long overlay_number() const { return window_number(overlay_window_); }

    // The game's screen shows at the panel, not the overlay.
    bool panel_shows_game(const Image& shot) const {
        return channel_distance(shot.at(PANEL_X, PANEL_Y), before_at(PANEL_X, PANEL_Y)) <= SAME_COLOUR;
    }
    // The panel's spot shows no overlay: the game, or the other program
    // where a desktop gave it the whole screen.
    bool panel_shows_no_overlay(const Image& shot) const {
        return panel_shows_game(shot) || channel_distance(shot.at(PANEL_X, PANEL_Y), OTHER_PROGRAM) <= SAME_COLOUR;
    }

    // As a player brings a program to the front on this desktop.
    void ask_for_full_screen(Window window) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;  // add
        event.xclient.data.l[1] = static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False));
        event.xclient.data.l[3] = 1;  // from an application
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureNotifyMask | SubstructureRedirectMask,
                   &event);
        XSync(display_, False);
    }

    void activate(const StandIn& window) const {
        tarv::test::run_process(DESKTOP_SCRIPT, {"activate", dir_.string(), window.id_text()}, {}, 10000);
    }

    // The overlay takes the pointer at (x, y): its window or the frame
    // a window manager put around it.
    bool overlay_takes_pointer_at(int x, int y) const {
        const unsigned long taker = window_taking_pointer_at(x, y);
        return taker == overlay_number() || taker == top_level(display_, overlay_number());
    }

    // Clicks at (x, y) and tells whether the game saw the click there.
    bool game_gets_click(int x, int y, int timeout_ms) const {
        const std::string line = "click " + std::to_string(x) + " " + std::to_string(y) + "\n";
        const int before = game_->clicks();
        click_at(x, y);
        return eventually([&] { return game_->clicks() > before && game_->output().find(line) != std::string::npos; },
                          timeout_ms);
    }

    fs::path dir_;
    bool started_ = false;
    Display* display_ = nullptr;
    ScreenSize screen_;
    std::unique_ptr<StandIn> game_;
    std::unique_ptr<StandIn> other_;
    std::unique_ptr<OverlayProcess> overlay_;
    std::string overlay_window_;
    std::optional<Image> before_;
};

TEST_P(DesktopTable, CoversTheGamesMonitorAboveTheGameAndTheGameKeepsTheKeyboard) {
    EXPECT_TRUE(eventually([&] { return covers_screen(overlay_window_); }, 3000))
        << "the overlay does not cover the game's monitor";
    EXPECT_TRUE(eventually([&] { return stacked_above(display_, overlay_number(), game_->id()); }, 3000))
        << "the overlay is not stacked above the game";
    const auto facts = window_facts(overlay_window_);
    ASSERT_TRUE(facts.has_value());
    EXPECT_FALSE(demands_attention(*facts)) << "the overlay is marked as demanding attention";

    std::this_thread::sleep_for(500ms);  // a window manager may hand the focus on late
    EXPECT_EQ(active(), game_->id()) << "the game lost the active window";
    type_key("a");
    EXPECT_TRUE(eventually([&] { return game_->output().find("key a\n") != std::string::npos; }, 2000))
        << "a key did not reach the game: " << game_->output();
}

TEST_P(DesktopTable, ClicksReachTheGameInClickThroughAndStayWithTheOverlayInInteractive) {
    EXPECT_TRUE(game_gets_click(EMPTY_X, EMPTY_Y, 2000)) << "a click on an empty spot did not reach the game";
    EXPECT_TRUE(game_gets_click(PANEL_X, PANEL_Y, 2000)) << "a click on a panel did not reach the game";
    EXPECT_EQ(active(), game_->id()) << "a click through the overlay took the game's active window";

    type_key("shift+F1");
    ASSERT_TRUE(eventually([&] { return overlay_takes_pointer_at(PANEL_X, PANEL_Y); }, 3000))
        << "Shift+F1 did not make the overlay interactive";
    EXPECT_FALSE(game_gets_click(PANEL_X, PANEL_Y, 700)) << "in interactive mode a click on a panel reached the game";
    if (GetParam().compositor == Compositor::Absent) {
        EXPECT_TRUE(game_gets_click(EMPTY_X, EMPTY_Y, 2000))
            << "without a compositor, in interactive mode a click between the views did not reach the game";
    } else if (GetParam().compositor == Compositor::Composites) {
        EXPECT_FALSE(game_gets_click(EMPTY_X, EMPTY_Y, 700))
            << "in interactive mode a click on an empty spot reached the game";
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(active(), game_->id()) << "a click on the interactive overlay took the game's active window";
}

TEST_P(DesktopTable, TheGameIsSeenAroundTheViewsAndEverywhereWithTheViewsHidden) {
    // Around the views: where the overlay's own window is see-through (with a
    // margin, as the views may move a little between two captures).
    std::string mismatch, panel;
    eventually(
        [&] {
            const auto shot = screenshot("overlay");
            const auto own = capture_window(overlay_window_, screenshot_dir() / (prefix() + "-overlay-window.png"));
            if (!shot || !own) return false;
            const auto clear = [&](int x, int y) {
                for (int dy = -4; dy <= 4; dy += 2) {
                    for (int dx = -4; dx <= 4; dx += 2) {
                        const int px = std::clamp(x + dx, 0, own->width - 1),
                                  py = std::clamp(y + dy, 0, own->height - 1);
                        if (own->at(px, py).a != 0) return false;
                    }
                }
                return true;
            };
            mismatch = differences(
                *shot, [&](int x, int y) { return clear(x, y) ? std::optional<Rgb>(before_at(x, y)) : std::nullopt; });
            const Rgb at_panel = shot->at(PANEL_X, PANEL_Y);
            panel =
                channel_distance(at_panel, before_at(PANEL_X, PANEL_Y)) >= OTHER_COLOUR
                    ? ""
                    : "the panel shows " + text(at_panel) + ", the game there is " + text(before_at(PANEL_X, PANEL_Y));
            return mismatch.empty() && panel.empty();
        },
        4000);
    EXPECT_TRUE(mismatch.empty()) << "around the views, the game is not seen: " << mismatch;
    EXPECT_TRUE(panel.empty()) << "the overlay's panel is not seen: " << panel;

    type_key("F1");
    ASSERT_TRUE(eventually([&] { return !views_shown(overlay_window_); }, 3000)) << "F1 did not hide the views";
    const bool everywhere = eventually(
        [&] {
            const auto shot = screenshot("views-hidden");
            if (!shot) return false;
            mismatch = differences(*shot, [&](int x, int y) { return std::optional<Rgb>(before_at(x, y)); });
            return mismatch.empty();
        },
        4000);
    EXPECT_TRUE(everywhere) << "with the views hidden, the screen does not show the game: " << mismatch;
}

TEST_P(DesktopTable, HiddenWhileAnotherProgramIsInFrontAndBackOverTheGameAfter) {
    tarv::test::run_process(DESKTOP_SCRIPT, {"make-room", dir_.string()}, {}, 10000);
    other_ = std::make_unique<StandIn>(std::vector<std::string>{"--title", "Other Program", "--geometry", "500", "200",
                                                                "900", "600", "--colour", "c03c8c"});
    ASSERT_NE(other_->id(), None) << other_->errors();
    if (!eventually([&] { return active() == other_->id(); }, 3000)) activate(*other_);
    ASSERT_TRUE(eventually([&] { return active() == other_->id(); }, 5000))
        << "the other program never came to the front";

    // The panel lies outside the other program's window (but where a
    // desktop gives it the whole screen): no overlay there.
    std::optional<Image> shot;
    EXPECT_TRUE(eventually(
        [&] {
            shot = screenshot("other-in-front");
            return shot && panel_shows_no_overlay(*shot);
        },
        4000))
        << "the overlay stays on the screen while another program is in front"
        << (shot ? ": the panel spot shows " + text(shot->at(PANEL_X, PANEL_Y)) : "");

    // The overlay looks at the desktop a few times a second; a player's F1
    // comes later than that after a switch.
    hot_keys_free(2000);
    type_key("F1");
    EXPECT_TRUE(eventually([&] { return other_->output().find("key F1\n") != std::string::npos; }, 2000))
        << "F1 did not reach the program in front: " << other_->output();

    activate(*game_);
    ASSERT_TRUE(eventually([&] { return active() == game_->id(); }, 5000)) << "the game did not come back to the front";
    EXPECT_TRUE(eventually(
        [&] {
            shot = screenshot("game-in-front-again");
            return views_shown(overlay_window_) && covers_screen(overlay_window_) &&
                   stacked_above(display_, overlay_number(), game_->id()) && shot && !panel_shows_game(*shot);
        },
        4000))
        << "the overlay did not come back over the game";
    const auto facts = window_facts(overlay_window_);
    ASSERT_TRUE(facts.has_value());
    EXPECT_FALSE(demands_attention(*facts)) << "the overlay came back marked as demanding attention";
    EXPECT_EQ(active(), game_->id()) << "the overlay's return took the game's active window";
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopTable, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
