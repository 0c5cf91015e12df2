#pragma once
// For the *_x11.cpp files only. Xlib's default error handler ends the
// process, and there is one handler per process: a call that may fail for a
// reason outside our control (a key another client holds, a window another
// client destroyed) runs inside a trap that keeps that display's errors and
// hands every other display's errors to the handler it replaced. GUI thread
// only; traps do not nest.

#include <X11/Xlib.h>

namespace tarv {

class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display) : display_(display) {
        // Errors of earlier requests belong to whoever made them.
        XSync(display_, False);
        state().display = display_;
        state().code = Success;
        state().previous = XSetErrorHandler(&X11ErrorTrap::handle);
    }
    ~X11ErrorTrap() {
        if (!finished_) finish();
    }
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the replies to everything sent since the trap was set and
    // yields the first error code among them (Success when none).
    int finish() {
        XSync(display_, False);
        XSetErrorHandler(state().previous);
        state().display = nullptr;
        finished_ = true;
        return state().code;
    }

private:
    struct State {
        Display* display = nullptr;
        int code = Success;
        XErrorHandler previous = nullptr;
    };
    static State& state() {
        static State s;
        return s;
    }
    static int handle(Display* display, XErrorEvent* error) {
        State& s = state();
        if (display == s.display) {
            if (s.code == Success) s.code = error->error_code;
            return 0;
        }
        return s.previous != nullptr ? s.previous(display, error) : 0;
    }

    Display* display_;
    bool finished_ = false;
};

}  // namespace tarv
