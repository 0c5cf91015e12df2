// tarv-x-screenshot OUT.ppm
// The screen of a rootless XWayland server, as its compositor would draw the
// X windows: the root there has no pixels of its own to read, so the mapped
// windows are put together from their own contents, bottom to top, 32-bit
// (ARGB) ones blended over what lies below.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Canvas {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// Premultiplied "over": what a compositor does with an ARGB window.
void draw(Display* display, Window window, int x0, int y0, Canvas& canvas) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
        attributes.c_class != InputOutput) {
        return;
    }
    const int left = x0 + attributes.x + attributes.border_width, top = y0 + attributes.y + attributes.border_width;
    const int x = std::max(0, -left), y = std::max(0, -top);
    const int w = std::min(attributes.width, canvas.width - left) - x;
    const int h = std::min(attributes.height, canvas.height - top) - y;
    if (w > 0 && h > 0) {
        if (XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                      AllPlanes, ZPixmap)) {
            const bool alpha = attributes.depth == 32;
            for (int j = 0; j < h; ++j) {
                for (int i = 0; i < w; ++i) {
                    const unsigned long p = XGetPixel(image, i, j);
                    std::uint8_t* out =
                        &canvas.rgb[(static_cast<std::size_t>(top + y + j) * canvas.width + (left + x + i)) * 3];
                    const unsigned a = alpha ? (p >> 24) & 0xff : 255;
                    const unsigned src[3] = {static_cast<unsigned>((p >> 16) & 0xff),
                                             static_cast<unsigned>((p >> 8) & 0xff), static_cast<unsigned>(p & 0xff)};
                    for (int c = 0; c < 3; ++c) {
                        out[c] = static_cast<std::uint8_t>(std::min(255u, src[c] + out[c] * (255 - a) / 255));
                    }
                }
            }
            XDestroyImage(image);
        }
    }
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) draw(display, children[i], left, top, canvas);  // bottom to top
        if (children != nullptr) XFree(children);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarv-x-screenshot OUT.ppm\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "tarv-x-screenshot: cannot open the X display\n");
        return 1;
    }
    // Windows come and go while this reads them; a gone one is left out.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const int screen = DefaultScreen(display);
    Canvas canvas;
    canvas.width = DisplayWidth(display, screen);
    canvas.height = DisplayHeight(display, screen);
    canvas.rgb.assign(static_cast<std::size_t>(canvas.width) * canvas.height * 3, 0);
    const Window root = RootWindow(display, screen);
    Window r = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &r, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) draw(display, children[i], 0, 0, canvas);
        if (children != nullptr) XFree(children);
    }
    XCloseDisplay(display);
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "tarv-x-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", canvas.width, canvas.height);
    const bool written = std::fwrite(canvas.rgb.data(), 1, canvas.rgb.size(), out) == canvas.rgb.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
