/*
 * Runs the real overlay against a live X server and checks its global F1 and Shift+F1 keys from
 * outside: by its stderr lines, by whether its views show, and by which window takes the pointer.
 * X lets just one client grab a given key combination on a window, so each test first requires
 * both keys to be free, and the overlay must start after that check. The harness id given at start
 * is also what finds the overlay's window.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <thread>

#include "overlay_test_support.hpp"
#include "tests/support/screen.hpp"

namespace {

using namespace tarv::gui_test;
using namespace std::chrono_literals;

// Each line keeps its newline, so joining two of them in a search also proves that they were
// printed in this order with nothing between.
constexpr const char* F1_LINE = "[hotkey] F1 registered (id=160)\n";
constexpr const char* SHIFT_F1_LINE = "[hotkey] Shift+F1 registered (id=33554592)\n";

std::vector<std::string> overlay_args(const std::string& harness_id) {
    return {"--overlay", "--mock", "--auto-close-ms", "20000", "--harness-id", harness_id};
}

TEST(GlobalHotKeys, F1FromTheKeyboardHidesAndShowsTheViewsOncePerPress) {
    TARV_REQUIRE_DISPLAY();
    ASSERT_TRUE(hot_keys_free(3000));
    OverlayProcess overlay(overlay_args("hk-f1"), {});
    const auto window = shaped_overlay_window("hk-f1");
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();
    EXPECT_NE(overlay.stderr_text().find(std::string(F1_LINE) + SHIFT_F1_LINE), std::string::npos)
        << overlay.stderr_text();

    type_key("F1");
    EXPECT_TRUE(eventually([&] { return !views_shown(*window); }, 1500));

    // The server repeats a held key; the views must come back once and stay.
    key_down("F1");
    // Lets the press itself take effect before sampling. The 15 samples, 100 ms apart, then span
    // about 1.5 s of the held key, so a toggle on each repeat would show up as hidden samples.
    std::this_thread::sleep_for(500ms);
    int hidden_samples = 0;
    for (int i = 0; i < 15; ++i) {
        if (!views_shown(*window)) ++hidden_samples;
        std::this_thread::sleep_for(100ms);
    }
    key_up("F1");
    EXPECT_EQ(hidden_samples, 0);
    // The release must not toggle the views either.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(views_shown(*window));
}

TEST(GlobalHotKeys, ShiftF1LetsTheMouseReachTheOverlay) {
    TARV_REQUIRE_DISPLAY();
    ASSERT_TRUE(hot_keys_free(3000));
    OverlayProcess overlay(overlay_args("hk-mouse"), {});
    const auto window = shaped_overlay_window("hk-mouse");
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();

    // Click-through: the pointer goes to whatever lies below, and a click
    // where the quit button would be does nothing.
    EXPECT_NE(window_taking_pointer_at(QUIT_X, QUIT_Y), window_number(*window));
    click_at(QUIT_X, QUIT_Y);
    // No exit status within the wait means the overlay is still running.
    EXPECT_EQ(overlay.wait_exit(700), std::nullopt);

    type_key("shift+F1");
    EXPECT_TRUE(eventually([&] { return window_taking_pointer_at(QUIT_X, QUIT_Y) == window_number(*window); }, 1500));
    std::this_thread::sleep_for(300ms);  // a frame draws the button
    click_at(QUIT_X, QUIT_Y);
    EXPECT_EQ(overlay.wait_exit(3000), std::optional<int>(0)) << overlay.stderr_text();
}

TEST(GlobalHotKeys, AKeyAnotherClientHoldsFailsAloneAndStaysWithThatClient) {
    TARV_REQUIRE_DISPLAY();
    Display* other = open_test_display();
    ASSERT_NE(other, nullptr);
    const KeyCode f1 = XKeysymToKeycode(other, XK_F1);
    ASSERT_TRUE(hot_keys_free(3000));
    // Static, because a lambda that captures nothing, as Xlib's plain function pointer needs, can
    // still reach it.
    static int grab_error = Success;
    // Xlib's default handler would end the whole test process on a refused grab.
    XSetErrorHandler([](Display*, XErrorEvent* error) {
        grab_error = error->error_code;
        return 0;
    });
    // Modifier mask 0 takes F1 alone and leaves Shift+F1 for the overlay to register.
    XGrabKey(other, f1, 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Requests are buffered and errors come back later; the round trip delivers any grab error
    // before the check.
    XSync(other, False);
    ASSERT_EQ(grab_error, Success);

    OverlayProcess overlay(overlay_args("hk-taken"), {});
    const auto window = shaped_overlay_window("hk-taken");
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();
    EXPECT_NE(overlay.stderr_text().find(
                  std::string("[hotkey] F1 FAILED: another X client has already grabbed this key\n") + SHIFT_F1_LINE),
              std::string::npos)
        << overlay.stderr_text();

    type_key("F1");
    const bool other_got_f1 = eventually(
        [&] {
            // XPending doesn't block, so an empty queue ends this poll and the next one tries
            // again.
            while (XPending(other) > 0) {
                XEvent event;
                XNextEvent(other, &event);
                if (event.type == KeyPress && event.xkey.keycode == f1) return true;
            }
            return false;
        },
        1500);
    EXPECT_TRUE(other_got_f1);
    // Gives a wrong toggle time to show before the views are checked.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(views_shown(*window));

    type_key("shift+F1");
    EXPECT_TRUE(eventually([&] { return window_taking_pointer_at(QUIT_X, QUIT_Y) == window_number(*window); }, 1500));
    XCloseDisplay(other);
}

}  // namespace
