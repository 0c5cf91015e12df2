// bench-game-fps [--title TEXT]
// A stand-in game that draws as fast as it can: a full-screen window that a
// new picture is put into every frame (a moving gradient, so a compositor
// has the whole window to take again each time). Prints "fps N" once a
// second, the frames it finished in that second.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string title = "The Tarv (frame-rate game)";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, 0, 0);
    XStoreName(display, window, title.c_str());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&fullscreen), 1);
    XSelectInput(display, window, StructureNotifyMask);
    XMapRaised(display, window);
    for (XEvent event; XNextEvent(display, &event), event.type != MapNotify;) {}

    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    std::vector<char> pixels(static_cast<std::size_t>(width) * height * 4);
    XImage* image = XCreateImage(display, visual, depth, ZPixmap, 0, pixels.data(), width, height, 32, 0);
    GC gc = XCreateGC(display, window, 0, nullptr);
    auto* words = reinterpret_cast<std::uint32_t*>(pixels.data());

    using Clock = std::chrono::steady_clock;
    auto second = Clock::now();
    int frames = 0;
    for (unsigned t = 0;; ++t) {
        for (int y = 0; y < height; ++y) {
            const std::uint32_t row = ((y + t * 4) & 0xFF) << 8;
            for (int x = 0; x < width; ++x) words[y * width + x] = row | ((x + t * 2) & 0xFF) | 0x400000;
        }
        XPutImage(display, window, gc, image, 0, 0, 0, 0, width, height);
        // A frame counts once the server has it, as a game's present does.
        XSync(display, False);
        ++frames;
        if (Clock::now() - second >= std::chrono::seconds(1)) {
            std::printf("fps %d\n", frames);
            std::fflush(stdout);
            frames = 0;
            second += std::chrono::seconds(1);
        }
    }
}
