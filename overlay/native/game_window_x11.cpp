#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "overlay/native/game_window.hpp"
#include "overlay/native/x11_error_trap.hpp"
#include "overlay/native/x11_property.hpp"

namespace tarv {
namespace {

enum AtomIndex {
    NET_ACTIVE_WINDOW,
    NET_CLIENT_LIST,
    NET_WM_NAME,
    NET_WM_PID,
    NET_WM_STATE,
    NET_WM_STATE_HIDDEN,
    UTF8_STRING,
    WM_STATE,
    ATOM_COUNT
};
const char* ATOM_NAMES[ATOM_COUNT] = {
    "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST",     "_NET_WM_NAME", "_NET_WM_PID",
    "_NET_WM_STATE",      "_NET_WM_STATE_HIDDEN", "UTF8_STRING",  "WM_STATE",
};

// The window manager's view of the desktop: its client list, the active
// window and each client's EWMH state. On a connection of its own, so a game
// window destroyed between two requests costs a trapped error here and
// nothing on the shell's connection. Every request is a round trip that wakes
// the process, so the desktop is read again only after the server reported a
// change: of the root's properties or top-level windows, of a candidate's
// properties, or of the game window itself. A look without such a report
// costs no request.
class X11GameWatch final : public GameWatch {
public:
    X11GameWatch(Display* display, Window overlay, std::string title_part)
        : display_(display),
          root_(DefaultRootWindow(display)),
          overlay_(overlay),
          title_part_(std::move(title_part)),
          own_pid_(static_cast<long>(getpid())) {
        XInternAtoms(display_, const_cast<char**>(ATOM_NAMES), ATOM_COUNT, False, atoms_.data());
        XSelectInput(display_, root_, PropertyChangeMask | SubstructureNotifyMask);
    }
    ~X11GameWatch() override { XCloseDisplay(display_); }
    X11GameWatch(const X11GameWatch&) = delete;
    X11GameWatch& operator=(const X11GameWatch&) = delete;

    GameView look() override {
        bool changed = !looked_;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            changed = true;
        }
        if (!changed) return last_;
        looked_ = true;
        last_ = look_now();
        return last_;
    }

private:
    GameView look_now() {
        // Reports from now on reach the next look; what they report may
        // already be in what this one reads.
        X11ErrorTrap trap(display_);
        GameView view;
        if (game_ != None && !is_game(game_)) game_ = None;
        if (game_ == None) game_ = find_game();
        if (game_ != None) view.game = describe(game_);
        if (view.game) {
            const auto active = longs(root_, atoms_[NET_ACTIVE_WINDOW], XA_WINDOW);
            if (active.empty()) {
                // No manager keeps an active window: the game, while on the
                // screen, is the one in front.
                view.in_front = view.game->minimised ? InFront::Other : InFront::Game;
            } else if (static_cast<Window>(active[0]) == game_) {
                view.in_front = InFront::Game;
            } else if (static_cast<Window>(active[0]) == overlay_) {
                view.in_front = InFront::Overlay;
            }
        } else {
            game_ = None;
        }
        trap.finish();
        return view;
    }

    Window find_game() {
        std::vector<Window> candidates;
        const auto clients = longs(root_, atoms_[NET_CLIENT_LIST], XA_WINDOW);
        for (long client : clients) candidates.push_back(static_cast<Window>(client));
        if (Window game = first_game(candidates); game != None) return game;
        // Not in the manager's list (none runs, or it keeps none: i3 leaves a
        // full-screen window out): the top-level windows are the root's
        // children, or the client windows inside the frames among them.
        candidates.clear();
        for (Window top : children_of(root_)) {
            candidates.push_back(top);
            if (has_wm_state(top)) continue;
            for (Window inner : children_of(top)) {
                if (has_wm_state(inner)) candidates.push_back(inner);
            }
        }
        return first_game(candidates);
    }

    std::vector<Window> children_of(Window window) {
        std::vector<Window> found;
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
            found.assign(children, children + count);
            XFree(children);
        }
        return found;
    }

    // The mark a manager puts on the client windows it manages.
    bool has_wm_state(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display_, window, atoms_[WM_STATE], 0, 0, False, AnyPropertyType, &type,
                                              &format, &count, &after, &data) == Success &&
                           type != None;
        if (data != nullptr) XFree(data);
        return found;
    }

    Window first_game(const std::vector<Window>& candidates) {
        for (Window candidate : candidates) {
            // A window named later (many set their title after mapping)
            // reports it.
            XSelectInput(display_, candidate, PropertyChangeMask);
            if (is_game(candidate)) {
                XSelectInput(display_, candidate, PropertyChangeMask | StructureNotifyMask);
                return candidate;
            }
        }
        return None;
    }

    // A window of another process whose title holds the text.
    bool is_game(Window window) {
        if (window == overlay_) return false;
        const auto pid = longs(window, atoms_[NET_WM_PID], XA_CARDINAL);
        if (!pid.empty() && pid[0] == own_pid_) return false;
        return title(window).find(title_part_) != std::string::npos;
    }

    std::string title(Window window) {
        std::string text = bytes(window, atoms_[NET_WM_NAME], atoms_[UTF8_STRING]);
        if (text.empty()) text = bytes(window, XA_WM_NAME, AnyPropertyType);
        return text;
    }

    std::optional<GameWindow> describe(Window window) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window, &attributes) == 0) return std::nullopt;
        int x = 0, y = 0;
        Window child = None;
        if (!XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child)) return std::nullopt;
        const auto states = longs(window, atoms_[NET_WM_STATE], XA_ATOM);
        const bool hidden =
            std::find(states.begin(), states.end(), static_cast<long>(atoms_[NET_WM_STATE_HIDDEN])) != states.end();
        return GameWindow{hidden || attributes.map_state != IsViewable,
                          ScreenRect{x, y, attributes.width, attributes.height}};
    }

    // A 32-bit property as longs (Xlib's form of format 32); empty when
    // absent, of another format, or the window is gone.
    std::vector<long> longs(Window window, Atom name, Atom type) { return x11_longs(display_, window, name, type); }

    std::string bytes(Window window, Atom name, Atom type) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display_, window, name, 0, 1024, False, type, &actual, &format, &count, &after, &data) ==
                Success &&
            actual != None && format == 8) {
            text.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data != nullptr) XFree(data);
        return text;
    }

    Display* display_;
    Window root_;
    Window overlay_;
    std::string title_part_;
    long own_pid_;
    Window game_ = None;
    bool looked_ = false;
    GameView last_;
    std::array<Atom, ATOM_COUNT> atoms_{};
};

}  // namespace

std::unique_ptr<GameWatch> open_game_watch(const NativeWindow& overlay, std::string title_part) {
    auto* shell_display = static_cast<Display*>(overlay.connection);
    if (shell_display == nullptr || overlay.window == 0 || title_part.empty()) return nullptr;
    Display* display = XOpenDisplay(DisplayString(shell_display));
    if (display == nullptr) return nullptr;
    return std::make_unique<X11GameWatch>(display, static_cast<Window>(overlay.window), std::move(title_part));
}

}  // namespace tarv
