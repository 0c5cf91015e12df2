#pragma once
// Keeps an overlay window in its shape: borderless, never activated, absent
// from the taskbar, topmost, covering its monitor. The rules are written once
// in Win32 terms (two 32-bit style words, a topmost placement); each platform
// answers them through `NativeWindowControl`. On X11 the style words are read
// from the window's real hints and EWMH state, so drift is seen there too.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "overlay/native/native_window.hpp"

namespace tarv {

// Window style bits, with their Win32 values.
inline constexpr std::uint32_t WS_POPUP_BIT = 0x80000000;
inline constexpr std::uint32_t WS_MAXIMIZE_BIT = 0x01000000;
inline constexpr std::uint32_t WS_BORDER_BIT = 0x00800000;
inline constexpr std::uint32_t WS_DLGFRAME_BIT = 0x00400000;
inline constexpr std::uint32_t WS_SYSMENU_BIT = 0x00080000;
inline constexpr std::uint32_t WS_THICKFRAME_BIT = 0x00040000;
inline constexpr std::uint32_t WS_MINIMIZEBOX_BIT = 0x00020000;
inline constexpr std::uint32_t WS_MAXIMIZEBOX_BIT = 0x00010000;
// Extended style bits.
inline constexpr std::uint32_t WS_EX_NOACTIVATE_BIT = 0x08000000;
inline constexpr std::uint32_t WS_EX_TOOLWINDOW_BIT = 0x00000080;

// The overlay's target: the frame, menu, sizing and maximize bits cleared,
// popup set; never activated and a tool window. Every other bit keeps its
// value, the shell's layered and transparent bits (its passthrough) included.
inline constexpr std::uint32_t OVERLAY_STYLE_KEEP = 0x7E30FFFF;
inline constexpr std::uint32_t OVERLAY_STYLE_SET = WS_POPUP_BIT;
inline constexpr std::uint32_t OVERLAY_EX_STYLE_SET = WS_EX_NOACTIVATE_BIT | WS_EX_TOOLWINDOW_BIT;

constexpr std::uint32_t overlay_style(std::uint32_t style) { return (style & OVERLAY_STYLE_KEEP) | OVERLAY_STYLE_SET; }
constexpr std::uint32_t overlay_ex_style(std::uint32_t ex_style) { return ex_style | OVERLAY_EX_STYLE_SET; }

// SetWindowPos flags: shown without activation; the frame change is added
// whenever the window style was rewritten.
inline constexpr std::uint32_t PLACE_NOACTIVATE = 0x0010;
inline constexpr std::uint32_t PLACE_FRAMECHANGED = 0x0020;
inline constexpr std::uint32_t PLACE_SHOWWINDOW = 0x0040;

// Native placement, in pixels; the origin may be negative on a secondary
// monitor.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// Where the window goes when its monitor cannot be found.
inline constexpr ScreenRect NO_MONITOR_RECT{0, 0, 1, 1};

// One native window, as the overlay's shape needs it. Failures of the calls
// are not reported: the next frame compares again.
class NativeWindowControl {
public:
    virtual ~NativeWindowControl() = default;
    virtual std::uint32_t read_style() = 0;
    virtual std::uint32_t read_ex_style() = 0;
    virtual void write_style(std::uint32_t style) = 0;
    virtual void write_ex_style(std::uint32_t ex_style) = 0;
    // The full rectangle of the monitor nearest to the window (taskbar area
    // included), or nothing when it cannot be determined.
    virtual std::optional<ScreenRect> nearest_monitor() = 0;
    // The full rectangle of the monitor nearest to `rect` (another window's,
    // in screen pixels), or nothing when it cannot be determined.
    virtual std::optional<ScreenRect> monitor_nearest_to(const ScreenRect& rect) = 0;
    // Above all normal windows, at `rect`, with the PLACE_* `flags`.
    virtual void place_topmost(const ScreenRect& rect, std::uint32_t flags) = 0;
    // Takes the whole window off the screen; placing it with
    // PLACE_SHOWWINDOW brings it back.
    virtual void hide() = 0;
    // On: the mouse goes through to the window underneath.
    virtual void set_mouse_passthrough(bool on) = 0;

    // Whether a compositing manager shows the window's see-through parts as
    // see-through. Without one they are shown black, so only what is drawn
    // may be part of the window then (`set_visible_region`).
    virtual bool composited() { return true; }
    // The parts of the window that are on the screen, in pixels from its
    // top-left corner; nothing: all of it. The mouse never reaches the rest.
    virtual void set_visible_region(const std::optional<std::vector<ScreenRect>>& rects) { (void)rects; }
    // Raises the window again when a normal window was stacked above it
    // since the last call; true when it did. Where the system itself keeps a
    // topmost window above the others, there is nothing to do.
    virtual bool restack_if_covered() { return false; }
};

// Before the overlay's window is first shown: on X11 it becomes a window no
// manager frames, tiles, focuses or lists (override-redirect), which keeps
// itself above the game, and the one gamescope draws as its external
// overlay. Nothing to do on Windows, where the style words serve.
void prepare_overlay_window(const NativeWindow& native);

// This platform's control of the window `native` names; nothing when it
// names no window of this platform's kind.
std::unique_ptr<NativeWindowControl> open_window_control(const NativeWindow& native);

// Compares both style words with their targets; when either drifted, writes
// what drifted (window style first) and places the window again, topmost over
// its monitor's full rectangle. When nothing drifted it does nothing, even
// if the window was moved by other means.
void restore_overlay_shape(NativeWindowControl& window);

// The same, over `monitor` when given (the game's) instead of the window's
// own nearest one; with `place` the window is placed, shown and raised even
// when nothing drifted (it was hidden, or the game moved to another monitor).
void restore_overlay_shape(NativeWindowControl& window, const std::optional<ScreenRect>& monitor, bool place);

// The monitor that MonitorFromWindow's "nearest" rule picks for `window`:
// the one it overlaps most, else the one closest to it.
std::optional<ScreenRect> nearest_monitor_of(const ScreenRect& window, std::span<const ScreenRect> monitors);

}  // namespace tarv
