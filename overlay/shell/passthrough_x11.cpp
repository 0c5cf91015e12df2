#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include "overlay/shell/passthrough.hpp"

namespace tarv {

void set_native_passthrough(const NativeWindow& window, bool on) {
    auto* display = static_cast<Display*>(window.x11_display);
    if (display == nullptr || window.x11_window == 0) return;
    const auto xid = static_cast<Window>(window.x11_window);
    if (on) {
        // An empty input region: pointer events fall through to the window
        // below.
        XShapeCombineRectangles(display, xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
        // Back to the default input shape, the whole window.
        XShapeCombineMask(display, xid, ShapeInput, 0, 0, None, ShapeSet);
    }
    XFlush(display);
}

}  // namespace tarv
