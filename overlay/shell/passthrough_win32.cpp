#include <windows.h>

#include "overlay/shell/passthrough.hpp"

namespace tarv {

void set_native_passthrough(const NativeWindow& window, bool on) {
    auto* hwnd = static_cast<HWND>(window.win32_hwnd);
    if (hwnd == nullptr) return;
    // WS_EX_TRANSPARENT hides the window from hit testing only together with
    // WS_EX_LAYERED. The frame loop's style enforcement leaves both bits alone.
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    if ((ex & WS_EX_LAYERED) != 0) GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags);
    if (on) {
        ex |= WS_EX_LAYERED | WS_EX_TRANSPARENT;
    } else {
        ex &= ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT);
        // Keep the layered style only where it serves window opacity.
        if ((flags & LWA_ALPHA) == 0) ex &= ~static_cast<LONG_PTR>(WS_EX_LAYERED);
    }
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex);
    // A layered window stays invisible until its attributes are set once; with
    // no flags it is drawn as before.
    if (on) SetLayeredWindowAttributes(hwnd, key, alpha, flags);
}

}  // namespace tarv
