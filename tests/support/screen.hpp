#pragma once
// Drives the real overlay on an X display: start it, find its window, take a
// screenshot of it, wait for its end.

#include <sys/types.h>

#include "tests/support/child_process.hpp"
#include "tests/support/display.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarv::gui_test {

struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Pixel&) const = default;
};

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;
    Pixel at(int x, int y) const { return pixels.at(static_cast<std::size_t>(y) * width + x); }
};

using test::display_available;

// The real overlay on the display, with the children's environment rule;
// the build's, or a copy of it at `exe`.
class OverlayProcess {
public:
    OverlayProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   const std::filesystem::path& exe = {});
    ~OverlayProcess();

    // Waits for the process's end; nullopt on time-out (the process is killed at destruction).
    std::optional<int> wait_exit(int timeout_ms);
    const std::string& stderr_text();
    const std::string& stdout_text();
    // -1 once the process has been waited for, or when it never started.
    pid_t pid() const { return child_->pid(); }

private:
    std::unique_ptr<test::ChildProcess> child_;
    std::string err_;
    std::string out_;
};

// The id of the first window whose title matches the regular expression
// `title` (plain letters, digits and '-' match themselves), waiting for it.
std::optional<std::string> find_window(const std::string& title, int timeout_ms);

// Captures a window (with its alpha channel where it has one) and keeps a PNG
// copy at `png_copy` for people to look at.
std::optional<Screenshot> capture_window(const std::string& window_id, const std::filesystem::path& png_copy);

// Sends a key (xdotool's names, e.g. "F1" or "shift+F1") to a window.
void send_key(const std::string& window_id, const std::string& key);

// Types a key on the keyboard, as a user would: it reaches whichever client
// has grabbed it or has the focus, not a chosen window.
void type_key(const std::string& key);
void key_down(const std::string& key);
void key_up(const std::string& key);

// Moves the pointer to (x, y) on the screen, and clicks there.
void move_pointer(int x, int y);
void click_at(int x, int y);

// The top-level window that takes the pointer at (x, y) on the screen (0 for
// none, the root itself); moves the pointer there. Windows whose input region
// is empty are passed through, as the server does for clicks.
unsigned long window_taking_pointer_at(int x, int y);

// One pixel of a window, cheaply, for polling.
std::optional<Pixel> pixel_at(const std::string& window_id, int x, int y);

struct ScreenSize {
    int width = 0;
    int height = 0;
};
ScreenSize screen_size();

// What a window manager would read from a top-level window.
struct WindowFacts {
    int x = 0, y = 0, width = 0, height = 0;  // on the root window
    bool viewable = false;
    std::vector<std::string> states;    // _NET_WM_STATE atom names
    std::optional<bool> accepts_input;  // WM_HINTS input, when given
    std::vector<long> motif_hints;      // _MOTIF_WM_HINTS
};
std::optional<WindowFacts> window_facts(const std::string& window_id);

// Waits until no client holds F1 or Shift+F1: the server may not yet have
// seen the end of an earlier test's overlay.
bool hot_keys_free(int timeout_ms);

std::filesystem::path screenshot_dir();

// The helpers above share one connection to $DISPLAY. A test that ends the
// X server it started calls this, so the next display gets a new one.
void forget_display();

}  // namespace tarv::gui_test
