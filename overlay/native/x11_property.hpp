#pragma once
// For the *_x11.cpp files only: reading a window's property of 32-bit items
// (atoms, windows, cardinals), which Xlib hands over as longs.

#include <X11/Xlib.h>

#include <vector>

namespace tarv {

// The property's items, or none when the window lacks it or holds it in
// another format.
inline std::vector<long> x11_longs(Display* display, Window window, Atom name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, name, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        actual != None && format == 32) {
        const long* items = reinterpret_cast<const long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

}  // namespace tarv
