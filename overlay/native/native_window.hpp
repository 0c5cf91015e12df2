#pragma once
// A native window as the platform code needs to find it, with no platform
// header: the window's own handle and, on X11, the connection it lives on.

#include <cstdint>

namespace tarv {

struct NativeWindow {
    std::uintptr_t window = 0;   // HWND on Windows, the X11 Window id on X11
    void* connection = nullptr;  // the shell's Display* on X11; unused on Windows
};

}  // namespace tarv
