// The overlay's style enforcement on a real window, not on a recording fake:
// what the system keeps of the written style words must match the targets,
// or every frame would write them again.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "overlay/native/window_control.hpp"

namespace tarv {
namespace {

// Passes every call on to the real window and counts the writes and
// placements.
class CountingControl final : public NativeWindowControl {
public:
    explicit CountingControl(NativeWindowControl& real) : real_(real) {}

    std::uint32_t read_style() override { return real_.read_style(); }
    std::uint32_t read_ex_style() override { return real_.read_ex_style(); }
    void write_style(std::uint32_t style) override {
        ++style_writes;
        real_.write_style(style);
    }
    void write_ex_style(std::uint32_t ex_style) override {
        ++ex_style_writes;
        real_.write_ex_style(ex_style);
    }
    std::optional<ScreenRect> nearest_monitor() override { return real_.nearest_monitor(); }
    std::optional<ScreenRect> monitor_nearest_to(const ScreenRect& rect) override {
        return real_.monitor_nearest_to(rect);
    }
    void hide() override { real_.hide(); }
    void place_topmost(const ScreenRect& rect, std::uint32_t flags) override {
        placements.push_back(flags);
        real_.place_topmost(rect, flags);
    }
    void set_mouse_passthrough(bool on) override { real_.set_mouse_passthrough(on); }

    void reset() {
        style_writes = ex_style_writes = 0;
        placements.clear();
    }

    int style_writes = 0;
    int ex_style_writes = 0;
    std::vector<std::uint32_t> placements;  // their flags

private:
    NativeWindowControl& real_;
};

class PlainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"TarvStyleTest";
        RegisterClassW(&window_class);
        // Framed, hidden and not topmost: the opposite of the overlay's shape.
        hwnd_ = CreateWindowExW(0, L"TarvStyleTest", L"Tarv style test", WS_OVERLAPPEDWINDOW, 40, 30, 640, 360, nullptr,
                                nullptr, window_class.hInstance, nullptr);
        ASSERT_NE(hwnd_, nullptr) << "CreateWindowExW failed with " << GetLastError() << " (no display?)";
        control_ = open_window_control(NativeWindow{reinterpret_cast<std::uintptr_t>(hwnd_), nullptr});
        ASSERT_NE(control_, nullptr);
    }
    void TearDown() override {
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    }

    HWND hwnd_ = nullptr;
    std::unique_ptr<NativeWindowControl> control_;
};

TEST_F(PlainWindow, FirstFrameShapesItAndLaterFramesWriteNothing) {
    // The first overlay frame turns passthrough on before it enforces the styles.
    control_->set_mouse_passthrough(true);
    CountingControl window(*control_);

    restore_overlay_shape(window);
    EXPECT_EQ(window.style_writes, 1);
    EXPECT_EQ(window.ex_style_writes, 1);
    EXPECT_EQ(window.placements, std::vector<std::uint32_t>{0x0070});

    const auto style = static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    const auto ex_style = static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
              static_cast<std::uint32_t>(WS_POPUP))
        << std::hex << style;
    const std::uint32_t wanted_ex =
        WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_LAYERED | WS_EX_TRANSPARENT;
    EXPECT_EQ(ex_style & wanted_ex, wanted_ex) << std::hex << ex_style;
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor));
    RECT placed{};
    ASSERT_TRUE(GetWindowRect(hwnd_, &placed));
    EXPECT_TRUE(EqualRect(&placed, &monitor.rcMonitor))
        << placed.left << "," << placed.top << " " << placed.right << "," << placed.bottom;

    // What the system made of the writes is stable: no drift, no writes.
    window.reset();
    restore_overlay_shape(window);
    EXPECT_EQ(window.style_writes, 0);
    EXPECT_EQ(window.ex_style_writes, 0);
    EXPECT_TRUE(window.placements.empty());

    // Something else takes the tool-window bit away: only that word is
    // written back, and the window is placed again without a frame change.
    SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, static_cast<LONG_PTR>(ex_style & ~WS_EX_TOOLWINDOW));
    window.reset();
    restore_overlay_shape(window);
    EXPECT_EQ(window.style_writes, 0);
    EXPECT_EQ(window.ex_style_writes, 1);
    EXPECT_EQ(window.placements, std::vector<std::uint32_t>{0x0050});
    EXPECT_NE(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
}

TEST_F(PlainWindow, HiddenWhileTheGameIsAwayAndBackTopmostOverItsMonitor) {
    restore_overlay_shape(*control_);
    ASSERT_TRUE(IsWindowVisible(hwnd_));

    control_->hide();
    EXPECT_FALSE(IsWindowVisible(hwnd_));

    // Another topmost window (a game in borderless mode may be one) came in
    // front meanwhile; the overlay comes back above it.
    HWND game = CreateWindowExW(WS_EX_TOPMOST, L"TarvStyleTest", L"Stand-in game", WS_POPUP | WS_VISIBLE, 100, 100, 400,
                                300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(game, nullptr);
    RECT game_rect{};
    GetWindowRect(game, &game_rect);
    const auto monitor = control_->monitor_nearest_to(
        ScreenRect{game_rect.left, game_rect.top, game_rect.right - game_rect.left, game_rect.bottom - game_rect.top});
    ASSERT_TRUE(monitor.has_value());
    CountingControl window(*control_);
    restore_overlay_shape(window, monitor, true);
    EXPECT_EQ(window.placements, std::vector<std::uint32_t>{0x0050});
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_NE(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    // The first window above ours in the z-order: none, the game is below.
    bool game_below = false;
    for (HWND w = GetWindow(hwnd_, GW_HWNDNEXT); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w == game) game_below = true;
    }
    EXPECT_TRUE(game_below);
    RECT placed{};
    GetWindowRect(hwnd_, &placed);
    EXPECT_EQ(placed.left, monitor->left);
    EXPECT_EQ(placed.right - placed.left, monitor->width);
    DestroyWindow(game);
}

}  // namespace
}  // namespace tarv
