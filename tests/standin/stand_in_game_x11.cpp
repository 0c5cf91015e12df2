// tarv-stand-in-game [--title TEXT] [--geometry X Y WIDTH HEIGHT] [--fullscreen] [--bypass-compositor]
//                    [--draw-fast] [--redraw-ms N] [--colour RRGGBB]
// A window standing in for the game: a landscape picture under the given
// title. Prints "window {id}" once it is mapped, then "key {name}" for each
// key press and "click {x} {y}" (on the root) for each button press it
// receives, and ends when its window is closed (or it is killed).
// --fullscreen asks the window manager for a full-screen window, as a
// borderless game does; --bypass-compositor asks the compositor to step
// aside, as SDL games do by default. --draw-fast draws frame after frame as
// fast as the server takes them (the sun moves) and prints "fps {N}" each
// second, for the frame-rate benchmark. --redraw-ms draws the picture again
// every N ms, as a game keeps drawing: a window a compositor starts to
// redirect again shows nothing until its client draws. --colour paints the
// window in one colour instead, so a test tells another program from the game
// on the screen.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Args {
    std::string title = "The Tarv (stand-in game)";
    int x = 0, y = 0, width = 1280, height = 800;
    bool fullscreen = false;
    bool bypass_compositor = false;
    bool draw_fast = false;
    int redraw_ms = 0;  // 0: only when exposed
    long colour = -1;   // 0xRRGGBB, or the landscape
};

bool parse(int argc, char** argv, Args& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--title" && i + 1 < argc) {
            args.title = argv[++i];
        } else if (arg == "--geometry" && i + 4 < argc) {
            args.x = std::atoi(argv[++i]);
            args.y = std::atoi(argv[++i]);
            args.width = std::atoi(argv[++i]);
            args.height = std::atoi(argv[++i]);
        } else if (arg == "--fullscreen") {
            args.fullscreen = true;
        } else if (arg == "--bypass-compositor") {
            args.bypass_compositor = true;
        } else if (arg == "--draw-fast") {
            args.draw_fast = true;
        } else if (arg == "--redraw-ms" && i + 1 < argc) {
            args.redraw_ms = std::atoi(argv[++i]);
        } else if (arg == "--colour" && i + 1 < argc) {
            char* end = nullptr;
            args.colour = std::strtol(argv[++i], &end, 16);
            if (*end != '\0' || args.colour < 0 || args.colour > 0xffffff) {
                std::fprintf(stderr, "tarv-stand-in-game: --colour takes RRGGBB, not %s\n", argv[i]);
                return false;
            }
        } else {
            std::fprintf(stderr,
                         "usage: tarv-stand-in-game [--title TEXT] [--geometry X Y WIDTH HEIGHT] [--fullscreen] "
                         "[--bypass-compositor] [--draw-fast] [--redraw-ms N] [--colour RRGGBB]\n");
            return false;
        }
    }
    return args.width > 0 && args.height > 0;
}

// Packs 8-bit channels as 0xRRGGBB, so rgb(250, 214, 120) is 0xFAD678. The result serves directly
// as a pixel value, which suits a TrueColor visual with that layout.
unsigned long rgb(int r, int g, int b) {
    return (static_cast<unsigned long>(r) << 16) | (static_cast<unsigned long>(g) << 8) | static_cast<unsigned long>(b);
}

// Goes in a straight line from a at i = 0 to b at i = n. Multiplying before dividing keeps the
// fraction: mix(38, 214, 220, 440) is 38 + 176 * 220 / 440 = 126.
int mix(int a, int b, int i, int n) { return a + (b - a) * i / (n > 0 ? n : 1); }

// A plain in the evening: sky, far hills, grass, a few trees and a lake, in
// the colours of the game's world, so the overlay is seen over a picture.
void paint(Display* display, Window window, GC gc, int width, int height, const std::string& title, long colour,
           int frame = 0) {
    if (colour >= 0) {
        XSetForeground(display, gc, static_cast<unsigned long>(colour));
        XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSetForeground(display, gc, rgb(255, 255, 255));
        XDrawString(display, window, gc, width - 260, height - 24, title.c_str(), static_cast<int>(title.size()));
        return;
    }
    const int horizon = height * 55 / 100;
    for (int y = 0; y < horizon; y += 4) {
        XSetForeground(display, gc, rgb(mix(38, 214, y, horizon), mix(66, 160, y, horizon), mix(112, 118, y, horizon)));
        XFillRectangle(display, window, gc, 0, y, width, 4);
    }
    XSetForeground(display, gc, rgb(250, 214, 120));
    XFillArc(display, window, gc, width * 3 / 4 - (frame % (width / 2 + 1)), horizon - height / 6, height / 8,
             height / 8, 0, 360 * 64);
    XSetForeground(display, gc, rgb(70, 92, 84));
    for (int i = 0; i < 6; ++i) {
        const int w = width / 3;
        XFillArc(display, window, gc, i * width / 5 - w / 4, horizon - height / 10, w, height / 5, 0, 180 * 64);
    }
    for (int y = horizon; y < height; y += 4) {
        const int n = height - horizon;
        XSetForeground(display, gc,
                       rgb(mix(96, 52, y - horizon, n), mix(128, 84, y - horizon, n), mix(60, 40, y - horizon, n)));
        XFillRectangle(display, window, gc, 0, y, width, 4);
    }
    XSetForeground(display, gc, rgb(64, 110, 150));
    XFillArc(display, window, gc, width / 8, horizon + height / 8, width / 3, height / 7, 0, 360 * 64);
    for (int i = 0; i < 9; ++i) {
        const int tx = (i * 137 + 60) % (width > 0 ? width : 1);
        const int ty = horizon + ((i * 71) % (height / 3 + 1));
        const int th = height / 9 + (i % 3) * height / 40;
        XPoint tree[3] = {{static_cast<short>(tx), static_cast<short>(ty - th)},
                          {static_cast<short>(tx - th / 3), static_cast<short>(ty)},
                          {static_cast<short>(tx + th / 3), static_cast<short>(ty)}};
        XSetForeground(display, gc, rgb(34, 64, 38));
        XFillPolygon(display, window, gc, tree, 3, Convex, CoordModeOrigin);
    }
    XSetForeground(display, gc, rgb(255, 255, 255));
    XDrawString(display, window, gc, width - 260, height - 24, title.c_str(), static_cast<int>(title.size()));
}

std::string key_name(XKeyEvent& event) {
    // Index 0 is the symbol without modifiers, so Shift with F1 comes out as shift+F1. Other
    // modifiers are not reported.
    const KeySym symbol = XLookupKeysym(&event, 0);
    const char* name = XKeysymToString(symbol);
    std::string text = name != nullptr ? name : "?";
    if ((event.state & ShiftMask) != 0) text = "shift+" + text;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (!parse(argc, argv, args)) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), args.x, args.y,
                                              static_cast<unsigned>(args.width), static_cast<unsigned>(args.height), 0,
                                              BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, args.title.c_str());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(args.title.data()), static_cast<int>(args.title.size()));
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSizeHints* size = XAllocSizeHints();
    size->flags = PPosition | PSize;
    size->x = args.x;
    size->y = args.y;
    size->width = args.width;
    size->height = args.height;
    XSetWMNormalHints(display, window, size);
    XFree(size);
    XWMHints* hints = XAllocWMHints();
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = NormalState;
    XSetWMHints(display, window, hints);
    XFree(hints);
    if (args.fullscreen) {
        // Set before mapping, the state is the window manager's to honour
        // as it takes the window (EWMH), with no request to race.
        const long state = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&state), 1);
    }
    if (args.bypass_compositor) {
        const long bypass = 1;
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_BYPASS_COMPOSITOR", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&bypass), 1);
    }
    Atom close = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &close, 1);
    XSelectInput(display, window, ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XMapRaised(display, window);
    XFlush(display);

    int width = args.width, height = args.height;
    bool announced = false;
    int frame = 0, frames = 0;
    auto second_began = std::chrono::steady_clock::now();
    while (true) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !announced) {
                announced = true;
                std::printf("window %#lx\n", window);
                std::fflush(stdout);
            } else if (event.type == ConfigureNotify) {
                width = event.xconfigure.width;
                height = event.xconfigure.height;
            } else if (event.type == Expose && event.xexpose.count == 0) {
                paint(display, window, gc, width, height, args.title, args.colour);
            } else if (event.type == KeyPress) {
                std::printf("key %s\n", key_name(event.xkey).c_str());
                std::fflush(stdout);
            } else if (event.type == ButtonPress) {
                std::printf("click %d %d\n", event.xbutton.x_root, event.xbutton.y_root);
                std::fflush(stdout);
            } else if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == close) {
                XCloseDisplay(display);
                return 0;
            }
        }
        if (!args.draw_fast && args.redraw_ms > 0) {
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            if (poll(&connection, 1, args.redraw_ms) == 0 && announced) {
                paint(display, window, gc, width, height, args.title, args.colour);
                XFlush(display);
            }
            continue;
        }
        if (!args.draw_fast) {
            XEvent event;
            XPeekEvent(display, &event);  // waits
            continue;
        }
        // Each frame waits for the server to have drawn the last one, as a
        // game waits for its swap.
        paint(display, window, gc, width, height, args.title, args.colour, ++frame);
        XSync(display, False);
        ++frames;
        const auto now = std::chrono::steady_clock::now();
        if (now - second_began >= std::chrono::seconds(1)) {
            const double seconds = std::chrono::duration<double>(now - second_began).count();
            std::printf("fps %.1f\n", frames / seconds);
            std::fflush(stdout);
            frames = 0;
            second_began = now;
        }
    }
}
