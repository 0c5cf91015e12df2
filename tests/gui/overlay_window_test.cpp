/*
 * Checks, against a live X server, how the overlay's window is shaped and whether it keeps that
 * shape. The first test reads the properties of a full-screen overlay, partly through window_facts
 * and partly through a raw Xlib connection, then contrasts them with a windowed run. The second
 * uses Meddler, a separate X client, to disturb a running overlay and polls until the window is
 * back in shape. Its cases share one overlay and run in sequence, so each starts from the state
 * the previous one left.
 */
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "overlay_test_support.hpp"
#include "tests/support/screen.hpp"

namespace {

using namespace tarv::gui_test;
using namespace std::chrono_literals;

bool has_state(const WindowFacts& facts, const std::string& state) {
    return std::find(facts.states.begin(), facts.states.end(), state) != facts.states.end();
}

TEST(OverlayWindow, OverlayModeCoversTheScreenAboveAllAndOutOfTaskbarsAndFocus) {
    TARV_REQUIRE_DISPLAY();
    OverlayProcess overlay({"--overlay", "--mock", "--auto-close-ms", "20000", "--harness-id", "win-shape"}, {});
    const auto window = shaped_overlay_window("win-shape");
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();
    const auto facts = window_facts(*window);
    ASSERT_TRUE(facts.has_value());
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_TRUE(has_state(*facts, state)) << state;
    }
    // Compared as an optional, so a window that gives no input hint at all fails too.
    EXPECT_EQ(facts->accepts_input, std::optional<bool>(false));
    // Guards the indexing below: element 0 holds the flags, whose bit 2 marks the decorations
    // field as set, and element 2 is that field.
    ASSERT_GE(facts->motif_hints.size(), 3u);
    EXPECT_NE(facts->motif_hints[0] & 2, 0);  // decorations given...
    EXPECT_EQ(facts->motif_hints[2], 0);      // ...and none

    // No manager frames, tiles or focuses it, and gamescope draws it above
    // the game as its external overlay.
    Display* display = open_test_display();
    ASSERT_NE(display, nullptr);
    XWindowAttributes attributes{};
    // Returns zero on failure, the reverse of XGetWindowProperty below, where Success is zero.
    ASSERT_NE(XGetWindowAttributes(display, window_number(*window), &attributes), 0);
    EXPECT_TRUE(attributes.override_redirect);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(
        XGetWindowProperty(display, window_number(*window), XInternAtom(display, "GAMESCOPE_EXTERNAL_OVERLAY", False),
                           0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data),
        Success);
    // A property that doesn't exist still yields Success, with type None and no items, so type,
    // format and count must all hold before data is read.
    EXPECT_EQ(type, XA_CARDINAL);
    EXPECT_EQ(format, 32);
    ASSERT_EQ(count, 1u);
    // Xlib hands out 32-bit format items as an array of long, even where long is 64 bits wide.
    EXPECT_EQ(*reinterpret_cast<long*>(data), 1);
    XFree(data);
    XCloseDisplay(display);

    // A windowed overlay is an ordinary window.
    OverlayProcess windowed({"--windowed", "--mock", "--auto-close-ms", "20000", "--harness-id", "win-plain"}, {});
    const auto plain = find_window("win-plain", 10000);
    ASSERT_TRUE(plain.has_value()) << windowed.stderr_text();
    std::this_thread::sleep_for(1000ms);
    const auto plain_facts = window_facts(*plain);
    ASSERT_TRUE(plain_facts.has_value());
    EXPECT_TRUE(plain_facts->states.empty());
    EXPECT_TRUE(plain_facts->motif_hints.empty());
    EXPECT_EQ(plain_facts->width, 960);
}

// Another client changes the overlay's window, as a window manager or a
// game might.
class Meddler {
public:
    // The connection may fail and leave a null display; check ok() before calling any of the
    // methods that change the window.
    explicit Meddler(const std::string& window) : display_(open_test_display()), window_(window_number(window)) {}
    ~Meddler() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    void move(int x, int y, int width, int height) {
        XMoveResizeWindow(display_, window_, x, y, width, height);
        // Waits until the server has handled the request, so a later read from another connection
        // sees the change.
        XSync(display_, False);
    }
    // Reads the window's state list, filters out one atom and writes the rest back in place of the
    // old list. If the list is absent or can't be read, an empty one is written.
    void drop_state(const char* name) {
        const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
        const Atom dropped = XInternAtom(display_, name, False);
        std::vector<long> kept;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window_, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            format == 32) {
            const long* atoms = reinterpret_cast<const long*>(data);
            std::copy_if(atoms, atoms + count, std::back_inserter(kept),
                         [&](long atom) { return static_cast<Atom>(atom) != dropped; });
        }
        // Outside the branch above because Xlib may allocate a buffer even when the format check
        // fails.
        if (data != nullptr) XFree(data);
        XChangeProperty(display_, window_, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kept.data()), static_cast<int>(kept.size()));
        XSync(display_, False);
    }
    void ask_for_a_frame() {
        const Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
        const long hints[5] = {2, 0, 1, 0, 0};  // decorations: all
        XChangeProperty(display_, window_, motif, motif, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(hints), 5);
        XSync(display_, False);
    }
    // Replaces the whole hints property; with just InputHint flagged, the other zeroed fields
    // count as unset.
    void accept_focus() {
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(display_, window_, &hints);
        XSync(display_, False);
    }

private:
    Display* display_;
    Window window_;
};

TEST(OverlayWindow, DriftIsRepairedAndOnlyThenTheWindowIsPlacedAgain) {
    TARV_REQUIRE_DISPLAY();
    OverlayProcess overlay({"--overlay", "--mock", "--auto-close-ms", "30000", "--harness-id", "win-drift"}, {});
    const auto window = shaped_overlay_window("win-drift");
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();
    Meddler meddler(*window);
    ASSERT_TRUE(meddler.ok());

    // Moved by other means with its styles intact: left where it was put.
    meddler.move(100, 50, 800, 600);
    std::this_thread::sleep_for(800ms);
    const auto moved = window_facts(*window);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->x, 100);
    EXPECT_EQ(moved->width, 800);

    struct Case {
        const char* name;
        std::function<void()> drift;
        std::function<bool(const WindowFacts&)> repaired;
    };
    const std::vector<Case> cases = {
        {"left the pager's list", [&] { meddler.drop_state("_NET_WM_STATE_SKIP_PAGER"); },
         [](const WindowFacts& f) { return has_state(f, "_NET_WM_STATE_SKIP_PAGER"); }},
        {"takes the focus", [&] { meddler.accept_focus(); },
         [](const WindowFacts& f) { return f.accepts_input == std::optional<bool>(false); }},
        {"asks for a frame", [&] { meddler.ask_for_a_frame(); },
         [](const WindowFacts& f) { return f.motif_hints.size() >= 3 && f.motif_hints[2] == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A move by itself is left alone, as shown above, so a return to full-screen proves that
        // the drift triggered a new placement. It also keeps the check below from passing before
        // the overlay has reacted.
        meddler.move(100, 50, 800, 600);
        c.drift();
        EXPECT_TRUE(eventually(
            [&] {
                const auto facts = window_facts(*window);
                // Both must hold in the same poll: the style is restored and the window has gone
                // from 800x600 at (100, 50) back to the screen's size at (0, 0). A failed read of
                // the facts counts as not yet repaired.
                return facts && c.repaired(*facts) && covers_screen(*window);
            },
            2000));
    }
}

}  // namespace
