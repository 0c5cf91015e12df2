#pragma once
// Shared by the tests that drive a full-screen overlay: starting one and
// waiting until its first frame has shaped the window.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/screen.hpp"

namespace tarv::gui_test {

// Inside the "My Dino" window, and its "✕ Quit overlay" button (drawn in
// interactive mode only), in screen pixels of a monitor-sized overlay.
inline constexpr int DINO_X = 150;
inline constexpr int DINO_Y = 250;
inline constexpr int QUIT_X = 64;
inline constexpr int QUIT_Y = 122;

inline bool eventually(const std::function<bool()>& condition, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

inline bool views_shown(const std::string& window) {
    const auto pixel = pixel_at(window, DINO_X, DINO_Y);
    return pixel && pixel->a > 0;
}

inline bool covers_screen(const std::string& window) {
    const auto facts = window_facts(window);
    const ScreenSize screen = screen_size();
    return facts && facts->viewable && facts->x == 0 && facts->y == 0 && facts->width == screen.width &&
           facts->height == screen.height;
}

// The window of a mock overlay started with `harness_id`, once its first
// frame has placed it over the screen and drawn the views.
inline std::optional<std::string> shaped_overlay_window(const std::string& harness_id) {
    const auto window = find_window(harness_id, 10000);
    if (!window) return std::nullopt;
    if (!eventually([&] { return covers_screen(*window) && views_shown(*window); }, 10000)) return std::nullopt;
    return window;
}

// A connection for a test's own client; see xdotool() in screen.cpp for why
// it may take more than one attempt.
inline Display* open_test_display() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr)) return display;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

inline unsigned long window_number(const std::string& window) { return std::stoul(window, nullptr, 0); }

}  // namespace tarv::gui_test
