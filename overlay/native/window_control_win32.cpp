#include <windows.h>

#include "overlay/native/window_control.hpp"

namespace tarv {
namespace {

static_assert(sizeof(MONITORINFO) == 40);
static_assert(WS_POPUP == WS_POPUP_BIT && WS_MAXIMIZE == WS_MAXIMIZE_BIT);
static_assert(WS_CAPTION == (WS_BORDER_BIT | WS_DLGFRAME_BIT));
// The bits that OVERLAY_STYLE_KEEP clears, popup aside, must be exactly these: ~0x7E30FFFF is
// 0x81CF0000, and without popup 0x01CF0000.
static_assert((WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_MAXIMIZE) ==
              (~OVERLAY_STYLE_KEEP & ~WS_POPUP_BIT));
static_assert((WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW) == OVERLAY_EX_STYLE_SET);
static_assert((SWP_NOACTIVATE | SWP_SHOWWINDOW) == (PLACE_NOACTIVATE | PLACE_SHOWWINDOW) &&
              SWP_FRAMECHANGED == PLACE_FRAMECHANGED);

class Win32WindowControl final : public NativeWindowControl {
public:
    explicit Win32WindowControl(HWND hwnd) : hwnd_(hwnd) {}

    // Style words are 32-bit values in a pointer-sized slot.
    std::uint32_t read_style() override { return static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd_, GWL_STYLE)); }
    std::uint32_t read_ex_style() override { return static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)); }
    void write_style(std::uint32_t style) override {
        SetWindowLongPtrW(hwnd_, GWL_STYLE, static_cast<LONG_PTR>(style));
    }
    void write_ex_style(std::uint32_t ex_style) override {
        SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, static_cast<LONG_PTR>(ex_style));
    }

    std::optional<ScreenRect> nearest_monitor() override {
        return monitor_rect(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
    }

    std::optional<ScreenRect> monitor_nearest_to(const ScreenRect& rect) override {
        // RECT holds edges, not sizes, so width and height are added to the origin.
        const RECT r{rect.left, rect.top, rect.left + rect.width, rect.top + rect.height};
        return monitor_rect(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST));
    }

    void hide() override { ShowWindow(hwnd_, SW_HIDE); }

private:
    static std::optional<ScreenRect> monitor_rect(HMONITOR monitor) {
        if (monitor == nullptr) return std::nullopt;
        MONITORINFO info{};
        // GetMonitorInfoW fails unless the structure's size is filled in first.
        info.cbSize = sizeof(info);
        if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
        // rcMonitor is the full monitor; rcWork would leave out the taskbar.
        const RECT& r = info.rcMonitor;
        // Edges become sizes again: a monitor from -1920 to 0 has left -1920 and width 1920.
        return ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
    }

public:
    void place_topmost(const ScreenRect& rect, std::uint32_t flags) override {
        // HWND_TOPMOST also makes the window topmost lastingly, so it stays above normal windows
        // when they are activated.
        SetWindowPos(hwnd_, HWND_TOPMOST, rect.left, rect.top, rect.width, rect.height, flags);
    }

    void set_mouse_passthrough(bool on) override {
        // WS_EX_TRANSPARENT hides the window from hit testing only together
        // with WS_EX_LAYERED. The overlay's style enforcement leaves both
        // bits alone.
        COLORREF key = 0;
        BYTE alpha = 0;
        DWORD flags = 0;
        LONG_PTR ex = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
        // Reads the present opacity settings so they can be written back below. For a window that
        // is not layered, flags stays 0, which counts as no opacity in use.
        if ((ex & WS_EX_LAYERED) != 0) GetLayeredWindowAttributes(hwnd_, &key, &alpha, &flags);
        if (on) {
            ex |= WS_EX_LAYERED | WS_EX_TRANSPARENT;
        } else {
            // The cast widens the mask to pointer size before it is inverted, so the upper half of
            // the word is kept.
            ex &= ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT);
            // Keep the layered style only where it serves window opacity.
            if ((flags & LWA_ALPHA) == 0) ex &= ~static_cast<LONG_PTR>(WS_EX_LAYERED);
        }
        // The style goes first, because SetLayeredWindowAttributes works only on a window that
        // already has WS_EX_LAYERED.
        SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex);
        // A layered window stays invisible until its attributes are set once;
        // with no flags it is drawn as before.
        if (on) SetLayeredWindowAttributes(hwnd_, key, alpha, flags);
    }

private:
    HWND hwnd_;
};

}  // namespace

// The style words make the overlay's window: a topmost tool window that is
// never activated, which the system keeps above the game itself.
void prepare_overlay_window(const NativeWindow&) {}

std::unique_ptr<NativeWindowControl> open_window_control(const NativeWindow& native) {
    // A zero handle names no window, so the caller must be ready for a null result.
    if (native.window == 0) return nullptr;
    return std::make_unique<Win32WindowControl>(reinterpret_cast<HWND>(native.window));
}

}  // namespace tarv
