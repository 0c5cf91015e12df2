#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <optional>
#include <vector>

#include "overlay/native/window_control.hpp"
#include "overlay/native/x11_error_trap.hpp"
#include "overlay/native/x11_property.hpp"

namespace tarv {
namespace {

// Motif window-manager hints: the one widely honoured way to ask for a
// window without a frame.
constexpr long MWM_HINTS_DECORATIONS = 1L << 1;
constexpr long MWM_DECOR_ALL = 1L << 0;
constexpr long MWM_DECOR_BORDER = 1L << 1;
constexpr long MWM_DECOR_RESIZEH = 1L << 2;
constexpr long MWM_DECOR_TITLE = 1L << 3;
constexpr long MWM_DECOR_MENU = 1L << 4;
constexpr long MWM_DECOR_MINIMIZE = 1L << 5;
constexpr long MWM_DECOR_MAXIMIZE = 1L << 6;
constexpr int MWM_HINTS_FIELDS = 5;  // flags, functions, decorations, input mode, status

// Frame decorations and the style bits that stand for them.
constexpr std::array<std::pair<long, std::uint32_t>, 6> DECORATION_BITS{{
    {MWM_DECOR_BORDER, WS_BORDER_BIT},
    {MWM_DECOR_TITLE, WS_DLGFRAME_BIT},
    {MWM_DECOR_RESIZEH, WS_THICKFRAME_BIT},
    {MWM_DECOR_MENU, WS_SYSMENU_BIT},
    {MWM_DECOR_MINIMIZE, WS_MINIMIZEBOX_BIT},
    {MWM_DECOR_MAXIMIZE, WS_MAXIMIZEBOX_BIT},
}};
constexpr std::uint32_t FRAME_BITS =
    WS_BORDER_BIT | WS_DLGFRAME_BIT | WS_THICKFRAME_BIT | WS_SYSMENU_BIT | WS_MINIMIZEBOX_BIT | WS_MAXIMIZEBOX_BIT;

enum AtomIndex {
    NET_WM_STATE,
    NET_WM_STATE_ABOVE,
    NET_WM_STATE_SKIP_TASKBAR,
    NET_WM_STATE_SKIP_PAGER,
    NET_WM_STATE_MAXIMIZED_VERT,
    NET_WM_STATE_MAXIMIZED_HORZ,
    NET_SUPPORTING_WM_CHECK,
    MOTIF_WM_HINTS,
    NET_WM_WINDOW_TYPE,
    NET_WM_WINDOW_TYPE_UTILITY,
    GAMESCOPE_EXTERNAL_OVERLAY,
    ATOM_COUNT
};
const char* ATOM_NAMES[ATOM_COUNT] = {
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_SUPPORTING_WM_CHECK",
    "_MOTIF_WM_HINTS",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "GAMESCOPE_EXTERNAL_OVERLAY",
};

// The selection a compositing manager of `screen` owns while it runs.
Atom compositor_selection(Display* display) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XInternAtom(display, name.c_str(), False);
}

bool compositor_running(Display* display) { return XGetSelectionOwner(display, compositor_selection(display)) != None; }

// Reports of a compositing manager starting or ending on `display`.
void watch_compositor(Display* display) {
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(display, &event_base, &error_base)) return;
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), compositor_selection(display),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
}

// More than this many raises within a second means something else keeps
// stacking a window above the overlay: it is left there until the next
// second rather than fought over at the server's pace.
constexpr int RAISES_PER_SECOND = 20;

// X11 has no style words. Read and written here are what stands for each
// bit the overlay cares about:
//   window style   popup              Motif hints that set the decorations
//                  frame bits         those decorations (the manager's full
//                                     frame when the hints leave them open)
//                  maximize           _NET_WM_STATE_MAXIMIZED_VERT or _HORZ
//   extended style tool window        _NET_WM_STATE_SKIP_TASKBAR and _PAGER
//                  no activation      WM_HINTS input false
// Every other bit reads as 0 and is ignored when written. Placing the window
// topmost adds _NET_WM_STATE_ABOVE, moves it and maps it raised.
//
// The overlay's window is override-redirect (prepare_overlay_window): no
// manager frames it (a frame would take the clicks its input shape lets
// through), tiles it, focuses it, marks it or lists it. The price is that it
// keeps itself above the other windows (restack_if_covered), and that its
// EWMH state has no manager to keep it: it writes the property itself.
//
// The overlay checks its styles on every frame. Reading properties is a round
// trip to the server each, so the words are kept and read again only after
// the server reported a change of one of the properties behind them. The
// reports come on a connection of our own: GLFW's consumes its events itself.
class X11WindowControl final : public NativeWindowControl {
public:
    X11WindowControl(Display* display, Window window) : display_(display), window_(window) {
        XInternAtoms(display_, const_cast<char**>(ATOM_NAMES), ATOM_COUNT, False, atoms_.data());
        XWindowAttributes attributes{};
        unmanaged_ = XGetWindowAttributes(display_, window_, &attributes) != 0 && attributes.override_redirect;
    }
    ~X11WindowControl() override {
        if (watch_ != nullptr) XCloseDisplay(watch_);
    }
    X11WindowControl(const X11WindowControl&) = delete;
    X11WindowControl& operator=(const X11WindowControl&) = delete;

    std::uint32_t read_style() override {
        take_property_changes();
        if (!style_) style_ = read_style_now();
        return *style_;
    }

    std::uint32_t read_ex_style() override {
        take_property_changes();
        if (!ex_style_) ex_style_ = read_ex_style_now();
        return *ex_style_;
    }

    void write_style(std::uint32_t style) override {
        forget_styles();
        auto motif = property(window_, atoms_[MOTIF_WM_HINTS], AnyPropertyType);
        motif.resize(MWM_HINTS_FIELDS, 0);
        if ((style & WS_POPUP_BIT) != 0) {
            long decorations = 0;
            for (const auto& [decoration, bit] : DECORATION_BITS) {
                if ((style & bit) != 0) decorations |= decoration;
            }
            motif[0] |= MWM_HINTS_DECORATIONS;
            motif[2] = decorations;
        } else {
            motif[0] &= ~MWM_HINTS_DECORATIONS;
            motif[2] = 0;
        }
        XChangeProperty(display_, window_, atoms_[MOTIF_WM_HINTS], atoms_[MOTIF_WM_HINTS], 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(motif.data()), MWM_HINTS_FIELDS);
        change_states({atoms_[NET_WM_STATE_MAXIMIZED_VERT], atoms_[NET_WM_STATE_MAXIMIZED_HORZ]},
                      (style & WS_MAXIMIZE_BIT) != 0);
        XFlush(display_);
    }

    void write_ex_style(std::uint32_t ex_style) override {
        forget_styles();
        change_states({atoms_[NET_WM_STATE_SKIP_TASKBAR], atoms_[NET_WM_STATE_SKIP_PAGER]},
                      (ex_style & WS_EX_TOOLWINDOW_BIT) != 0);
        XWMHints* hints = XGetWMHints(display_, window_);
        if (hints == nullptr) hints = XAllocWMHints();
        if (hints != nullptr) {
            hints->flags |= InputHint;
            hints->input = (ex_style & WS_EX_NOACTIVATE_BIT) != 0 ? False : True;
            XSetWMHints(display_, window_, hints);
            XFree(hints);
        }
        XFlush(display_);
    }

    std::optional<ScreenRect> nearest_monitor() override {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window_, &attributes) == 0) return std::nullopt;
        int x = 0, y = 0;
        Window child = None;
        if (!XTranslateCoordinates(display_, window_, attributes.root, 0, 0, &x, &y, &child)) return std::nullopt;
        return monitor_nearest_to(ScreenRect{x, y, attributes.width, attributes.height});
    }

    std::optional<ScreenRect> monitor_nearest_to(const ScreenRect& rect) override {
        const Window root = DefaultRootWindow(display_);
        std::vector<ScreenRect> monitors;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (XRRQueryExtension(display_, &event_base, &error_base) && XRRQueryVersion(display_, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 5))) {
            int count = 0;
            if (XRRMonitorInfo* found = XRRGetMonitors(display_, root, True, &count)) {
                for (int i = 0; i < count; ++i) {
                    monitors.push_back(ScreenRect{found[i].x, found[i].y, found[i].width, found[i].height});
                }
                XRRFreeMonitors(found);
            }
        }
        if (monitors.empty()) {
            // A server that reports no monitors shows its one screen.
            XWindowAttributes screen{};
            if (XGetWindowAttributes(display_, root, &screen) == 0) return std::nullopt;
            monitors.push_back(ScreenRect{0, 0, screen.width, screen.height});
        }
        return nearest_monitor_of(rect, monitors);
    }

    void hide() override {
        forget_styles();
        if (unmanaged_) {
            XUnmapWindow(display_, window_);
        } else {
            // Withdrawn, not iconified: the manager forgets the window and
            // shows it nowhere, not even in a task list.
            XWithdrawWindow(display_, window_, DefaultScreen(display_));
        }
        XFlush(display_);
    }

    void place_topmost(const ScreenRect& rect, std::uint32_t flags) override {
        forget_styles();
        change_states({atoms_[NET_WM_STATE_ABOVE]}, true);
        // As for any client-placed window, tell the manager the position is
        // meant.
        if (XSizeHints* hints = XAllocSizeHints()) {
            long supplied = 0;
            XGetWMNormalHints(display_, window_, hints, &supplied);
            hints->flags |= PPosition | PSize;
            hints->x = rect.left;
            hints->y = rect.top;
            hints->width = rect.width;
            hints->height = rect.height;
            XSetWMNormalHints(display_, window_, hints);
            XFree(hints);
        }
        XMoveResizeWindow(display_, window_, rect.left, rect.top, static_cast<unsigned>(std::max(rect.width, 1)),
                          static_cast<unsigned>(std::max(rect.height, 1)));
        if ((flags & PLACE_SHOWWINDOW) != 0) {
            XMapRaised(display_, window_);
        } else {
            XRaiseWindow(display_, window_);
        }
        XFlush(display_);
    }

    void set_mouse_passthrough(bool on) override {
        if (on) {
            // An empty input region: pointer events fall through to the
            // window below.
            XShapeCombineRectangles(display_, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        } else {
            // Back to the default input shape, the whole window.
            XShapeCombineMask(display_, window_, ShapeInput, 0, 0, None, ShapeSet);
        }
        XFlush(display_);
    }

    bool composited() override {
        take_property_changes();
        if (watch_ == nullptr) return compositor_running(display_);
        if (!composited_) composited_ = compositor_running(watch_);
        if (!*composited_) return false;
        // A compositor may stop compositing some time before it gives up its
        // selection: KWin, suspending for a game that asks it to step aside,
        // keeps it about two seconds longer, and the window is black all
        // that time. Whether the window itself is redirected tells.
        const auto redirected = window_redirected(window_);
        if (!redirected) return true;
        if (!*redirected) return false;
        // KWin, stepping aside for a full-screen game, first takes the game
        // out of compositing, and gives up compositing itself only once no
        // uncut window lies over it; meanwhile the game is hidden, so the
        // overlay cuts itself to its views then.
        const Window below = window_below();
        return below == None || window_redirected(below) != false;
    }

    void set_visible_region(const std::optional<std::vector<ScreenRect>>& rects) override {
        if (visible_region_applied_ && visible_region_ == rects) return;
        if (rects) {
            std::vector<XRectangle> shape;
            shape.reserve(rects->size());
            for (const ScreenRect& r : *rects) {
                if (r.width <= 0 || r.height <= 0) continue;
                shape.push_back(
                    XRectangle{clamp_short(r.left), clamp_short(r.top), clamp_ushort(r.width), clamp_ushort(r.height)});
            }
            XShapeCombineRectangles(display_, window_, ShapeBounding, 0, 0, shape.data(),
                                    static_cast<int>(shape.size()), ShapeSet, Unsorted);
        } else {
            XShapeCombineMask(display_, window_, ShapeBounding, 0, 0, None, ShapeSet);
        }
        XFlush(display_);
        visible_region_ = rects;
        visible_region_applied_ = true;
    }

    bool restack_if_covered() override {
        take_property_changes();
        if (!unmanaged_ || watch_ == nullptr || !stack_changed_) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - raise_window_start_ >= std::chrono::seconds(1)) {
            raise_window_start_ = now;
            raises_in_window_ = 0;
        }
        if (raises_in_window_ >= RAISES_PER_SECOND) return false;  // asked again after the second
        stack_changed_ = false;
        if (!covered()) return false;
        ++raises_in_window_;
        XRaiseWindow(display_, window_);
        XFlush(display_);
        return true;
    }

private:
    static short clamp_short(int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); }
    static unsigned short clamp_ushort(int v) { return static_cast<unsigned short>(std::clamp(v, 0, 65535)); }

    // Whether the server renders a top-level window off-screen for a
    // compositor; nothing when that cannot be told (not viewable, gone, no
    // Composite).
    std::optional<bool> window_redirected(Window window) {
        int event_base = 0, error_base = 0;
        if (!XCompositeQueryExtension(watch_, &event_base, &error_base)) return std::nullopt;
        X11ErrorTrap trap(watch_);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(watch_, window, &attributes) == 0 || attributes.map_state != IsViewable) {
            trap.finish();
            return std::nullopt;
        }
        // Only a redirected window has a pixmap to name.
        const Pixmap pixmap = XCompositeNameWindowPixmap(watch_, window);
        const bool named = trap.finish() == Success;
        if (named) XFreePixmap(watch_, pixmap);
        return named;
    }

    // The root's children below and above the overlay's window, each bottom
    // to top; nothing when it is not among them (not on the screen).
    struct Siblings {
        std::vector<Window> below;
        std::vector<Window> above;
    };
    std::optional<Siblings> siblings() {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(watch_, DefaultRootWindow(watch_), &root, &parent, &children, &count) == 0 ||
            children == nullptr) {
            return std::nullopt;
        }
        const std::vector<Window> all(children, children + count);
        XFree(children);
        const auto at = std::find(all.begin(), all.end(), window_);
        if (at == all.end()) return std::nullopt;
        return Siblings{{all.begin(), at}, {at + 1, all.end()}};
    }

    // The nearest viewable top-level window below the overlay's that
    // overlaps it; None when there is none.
    Window window_below() {
        X11ErrorTrap trap(watch_);  // windows below may go away meanwhile
        Window found = None;
        XWindowAttributes ours{};
        const auto around = siblings();
        if (around && XGetWindowAttributes(watch_, window_, &ours) != 0) {
            for (auto it = around->below.rbegin(); it != around->below.rend() && found == None; ++it) {
                XWindowAttributes other{};
                if (XGetWindowAttributes(watch_, *it, &other) == 0 || other.map_state != IsViewable ||
                    other.c_class != InputOutput) {
                    continue;
                }
                const bool overlaps = other.x < ours.x + ours.width && ours.x < other.x + other.width &&
                                      other.y < ours.y + ours.height && ours.y < other.y + other.height;
                if (overlaps) found = *it;
            }
        }
        trap.finish();
        return found;
    }

    // A mapped window that some manager manages lies above the overlay's.
    // Other override-redirect windows (menus, tooltips, other overlays) may.
    bool covered() {
        X11ErrorTrap trap(watch_);  // windows above may go away meanwhile
        bool covered = false;
        if (const auto around = siblings()) {
            for (Window above : around->above) {
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(watch_, above, &attributes) != 0 && attributes.map_state == IsViewable &&
                    !attributes.override_redirect) {
                    covered = true;
                    break;
                }
            }
        }
        trap.finish();
        return covered;
    }

    std::uint32_t read_style_now() {
        std::uint32_t style = 0;
        const auto motif = property(window_, atoms_[MOTIF_WM_HINTS], AnyPropertyType);
        if (motif.size() >= 3 && (motif[0] & MWM_HINTS_DECORATIONS) != 0) {
            style |= WS_POPUP_BIT;
            long decorations = motif[2];
            // With "all" set, the other bits name the decorations left out.
            if ((decorations & MWM_DECOR_ALL) != 0) decorations = ~decorations;
            for (const auto& [decoration, bit] : DECORATION_BITS) {
                if ((decorations & decoration) != 0) style |= bit;
            }
        } else {
            style |= FRAME_BITS;
        }
        const auto states = net_wm_state();
        if (has(states, atoms_[NET_WM_STATE_MAXIMIZED_VERT]) || has(states, atoms_[NET_WM_STATE_MAXIMIZED_HORZ])) {
            style |= WS_MAXIMIZE_BIT;
        }
        return style;
    }

    std::uint32_t read_ex_style_now() {
        std::uint32_t ex_style = 0;
        const auto states = net_wm_state();
        if (has(states, atoms_[NET_WM_STATE_SKIP_TASKBAR]) && has(states, atoms_[NET_WM_STATE_SKIP_PAGER])) {
            ex_style |= WS_EX_TOOLWINDOW_BIT;
        }
        if (XWMHints* hints = XGetWMHints(display_, window_)) {
            if ((hints->flags & InputHint) != 0 && hints->input == False) ex_style |= WS_EX_NOACTIVATE_BIT;
            XFree(hints);
        }
        return ex_style;
    }

    void forget_styles() {
        style_.reset();
        ex_style_.reset();
    }

    // Drops the kept words when a property behind them changed. Without a
    // watching connection nothing is kept.
    void take_property_changes() {
        if (!watch_tried_) {
            watch_tried_ = true;
            watch_ = XOpenDisplay(DisplayString(display_));
            if (watch_ != nullptr) {
                XSelectInput(watch_, window_, PropertyChangeMask);
                // Restacks of the top-level windows, for restack_if_covered.
                XSelectInput(watch_, DefaultRootWindow(watch_), SubstructureNotifyMask);
                int error_base = 0;
                if (XFixesQueryExtension(watch_, &fixes_event_base_, &error_base)) watch_compositor(watch_);
                // Subscribed before anything is read, so no change falls between.
                XSync(watch_, False);
            }
        }
        if (watch_ == nullptr) {
            forget_styles();
            stack_changed_ = true;
            return;
        }
        while (XPending(watch_) > 0) {
            XEvent event{};
            XNextEvent(watch_, &event);
            if (fixes_event_base_ >= 0 && event.type == fixes_event_base_ + XFixesSelectionNotify) {
                composited_.reset();
                continue;
            }
            switch (event.type) {
                case ConfigureNotify:
                case MapNotify:
                case CirculateNotify:
                case ReparentNotify: stack_changed_ = true; continue;
                case PropertyNotify: break;
                default: continue;
            }
            if (event.xproperty.window != window_) continue;
            const Atom changed = event.xproperty.atom;
            if (changed == atoms_[MOTIF_WM_HINTS] || changed == atoms_[NET_WM_STATE] || changed == XA_WM_HINTS) {
                forget_styles();
            }
        }
    }

    // A 32-bit property as longs (Xlib's representation of format 32);
    // empty when absent or of another format.
    std::vector<long> property(Window window, Atom name, Atom type) { return x11_longs(display_, window, name, type); }

    std::vector<long> net_wm_state() { return property(window_, atoms_[NET_WM_STATE], XA_ATOM); }

    static bool has(const std::vector<long>& states, Atom atom) {
        return std::find(states.begin(), states.end(), static_cast<long>(atom)) != states.end();
    }

    bool mapped() {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window_, &attributes) != 0 && attributes.map_state != IsUnmapped;
    }

    // An EWMH window manager is running when the root names a check window
    // that names itself.
    bool window_manager_running() {
        const Window root = DefaultRootWindow(display_);
        const auto check = property(root, atoms_[NET_SUPPORTING_WM_CHECK], XA_WINDOW);
        if (check.empty()) return false;
        X11ErrorTrap trap(display_);  // the check window may be gone
        const auto self = property(static_cast<Window>(check[0]), atoms_[NET_SUPPORTING_WM_CHECK], XA_WINDOW);
        return trap.finish() == Success && !self.empty() && self[0] == check[0];
    }

    // Adds or removes EWMH states. A mapped managed window asks its manager,
    // which owns the property then; a window not yet mapped, one without a
    // manager, or an override-redirect one, has no one else to keep the
    // property and sets it itself.
    void change_states(std::initializer_list<Atom> atoms, bool add) {
        std::vector<long> states = net_wm_state();
        std::vector<Atom> changing;
        for (Atom atom : atoms) {
            if (has(states, atom) != add) changing.push_back(atom);
        }
        if (changing.empty()) return;
        if (!unmanaged_ && mapped() && window_manager_running()) {
            for (std::size_t i = 0; i < changing.size(); i += 2) {
                XEvent event{};
                event.xclient.type = ClientMessage;
                event.xclient.window = window_;
                event.xclient.message_type = atoms_[NET_WM_STATE];
                event.xclient.format = 32;
                event.xclient.data.l[0] = add ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
                event.xclient.data.l[1] = static_cast<long>(changing[i]);
                event.xclient.data.l[2] = i + 1 < changing.size() ? static_cast<long>(changing[i + 1]) : 0;
                event.xclient.data.l[3] = 1;  // from a normal application
                XSendEvent(display_, DefaultRootWindow(display_), False,
                           SubstructureNotifyMask | SubstructureRedirectMask, &event);
            }
            return;
        }
        for (Atom atom : changing) {
            if (add) {
                states.push_back(static_cast<long>(atom));
            } else {
                std::erase(states, static_cast<long>(atom));
            }
        }
        XChangeProperty(display_, window_, atoms_[NET_WM_STATE], XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    }

    Display* display_;
    Window window_;
    Display* watch_ = nullptr;
    bool watch_tried_ = false;
    bool unmanaged_ = false;
    int fixes_event_base_ = -1;
    std::optional<bool> composited_;  // until a compositor starts or ends
    bool stack_changed_ = true;
    std::chrono::steady_clock::time_point raise_window_start_{};
    int raises_in_window_ = 0;
    std::optional<std::vector<ScreenRect>> visible_region_;
    bool visible_region_applied_ = false;
    std::optional<std::uint32_t> style_;
    std::optional<std::uint32_t> ex_style_;
    std::array<Atom, ATOM_COUNT> atoms_{};
};

}  // namespace

void prepare_overlay_window(const NativeWindow& native) {
    auto* display = static_cast<Display*>(native.connection);
    if (display == nullptr || native.window == 0) return;
    const auto window = static_cast<Window>(native.window);
    std::array<Atom, ATOM_COUNT> atoms{};
    XInternAtoms(display, const_cast<char**>(ATOM_NAMES), ATOM_COUNT, False, atoms.data());
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return;
    // Only before the first map does a manager honour the change.
    if (attributes.map_state == IsUnmapped) {
        XSetWindowAttributes unmanaged{};
        unmanaged.override_redirect = True;
        XChangeWindowAttributes(display, window, CWOverrideRedirect, &unmanaged);
        // Without a compositor the first frame cuts the window to its views
        // only after it mapped it: until then, none of it is on the screen
        // rather than all of it, black.
        if (!compositor_running(display)) {
            XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        }
    }
    // A utility window: wlroots compositors (sway) hand other unmanaged
    // windows the keyboard when they appear.
    const long utility = static_cast<long>(atoms[NET_WM_WINDOW_TYPE_UTILITY]);
    XChangeProperty(display, window, atoms[NET_WM_WINDOW_TYPE], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&utility), 1);
    // The window gamescope (the Steam Deck's game mode) draws above the game.
    const long overlay = 1;
    XChangeProperty(display, window, atoms[GAMESCOPE_EXTERNAL_OVERLAY], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&overlay), 1);
    // The shell's own connection is the one its loop waits on: restacks and
    // compositor changes reported there wake the loop at once. Whatever
    // else this client selected on the root stays selected.
    const Window root = DefaultRootWindow(display);
    XWindowAttributes root_attributes{};
    if (XGetWindowAttributes(display, root, &root_attributes) != 0) {
        XSelectInput(display, root, root_attributes.your_event_mask | SubstructureNotifyMask);
    }
    watch_compositor(display);
    XFlush(display);
}

std::unique_ptr<NativeWindowControl> open_window_control(const NativeWindow& native) {
    auto* display = static_cast<Display*>(native.connection);
    if (display == nullptr || native.window == 0) return nullptr;
    return std::make_unique<X11WindowControl>(display, static_cast<Window>(native.window));
}

}  // namespace tarv
