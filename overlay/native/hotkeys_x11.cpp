#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// Xlib's macro would hide tarv::Status.
#undef Status

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "overlay/native/hotkeys.hpp"
#include "overlay/native/x11_error_trap.hpp"

namespace tarv {
namespace {

constexpr unsigned MODIFIER_MASKS =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

unsigned x11_modifiers(std::uint32_t modifiers) {
    unsigned mask = 0;
    if ((modifiers & HOTKEY_SHIFT) != 0) mask |= ShiftMask;
    if ((modifiers & HOTKEY_CTRL) != 0) mask |= ControlMask;
    if ((modifiers & HOTKEY_ALT) != 0) mask |= Mod1Mask;
    if ((modifiers & HOTKEY_SUPER) != 0) mask |= Mod4Mask;
    return mask;
}

KeySym key_symbol(std::uint32_t key) {
    if (key >= HOTKEY_KEY_F1 && key <= HOTKEY_KEY_F12) return XK_F1 + (key - HOTKEY_KEY_F1);
    // Latin letters and digits have their ASCII codes as key symbols; the
    // keyboard's key is found through the lower-case letter.
    if (key >= 'A' && key <= 'Z') return XK_a + (key - 'A');
    return static_cast<KeySym>(key);
}

// The modifier that Num Lock sets, or 0 when no modifier carries it.
unsigned num_lock_mask(Display* display) {
    unsigned mask = 0;
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
            }
        }
        XFreeModifiermap(map);
    }
    return mask;
}

// Passive grabs on the root window, on a connection of the manager's own, so
// the keys reach us whichever window has the focus and no other client gets
// them. Its events are read only when the frame loop drains.
class X11HotkeyManager final : public HotkeyManager {
public:
    X11HotkeyManager(Display* display, bool detectable_repeat)
        : display_(display),
          root_(DefaultRootWindow(display)),
          num_lock_(num_lock_mask(display)),
          detectable_repeat_(detectable_repeat) {}

    Status register_hotkey(std::uint32_t modifiers, std::uint32_t key) override {
        if (!is_known_key(key)) return fail(fmt::format("key {} is not supported", key));
        if ((modifiers & ~HOTKEY_MODIFIERS) != 0) {
            return fail(fmt::format("modifiers {:#x} are not supported", modifiers));
        }
        const std::uint32_t id = hotkey_id(modifiers, key);
        if (std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.id == id; })) return {};
        const unsigned mask = x11_modifiers(modifiers);
        const KeyCode code = XKeysymToKeycode(display_, key_symbol(key));
        if (code == 0) return fail("the keyboard has no such key");

        X11ErrorTrap trap(display_);
        for (unsigned variant : lock_variants()) {
            XGrabKey(display_, code, mask | variant, root_, False, GrabModeAsync, GrabModeAsync);
        }
        const int error = trap.finish();
        if (error != Success) {
            // All or nothing: a key that is only partly ours would work only
            // in some lock states.
            ungrab(code, mask);
            if (error == BadAccess) return fail("another X client has already grabbed this key");
            char text[256] = {};
            XGetErrorText(display_, error, text, sizeof text);
            return fail(fmt::format("cannot grab the key: {} (X error {})", text, error));
        }
        grabs_.push_back(Grab{code, mask, id});
        return {};
    }

    void unregister_hotkey(std::uint32_t modifiers, std::uint32_t key) override {
        const std::uint32_t id = hotkey_id(modifiers, key);
        const auto grab = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.id == id; });
        if (grab == grabs_.end()) return;
        ungrab(grab->code, grab->mask);
        // A key held while it is given back is released for us.
        std::erase_if(held_, [&](const auto& held) { return held.second == id; });
        grabs_.erase(grab);
    }

    std::optional<HotkeyEvent> try_next_event() override {
        // XPending reads what has arrived without blocking.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            take(event);
        }
        return pop_hotkey_event();
    }

private:
    struct Grab {
        unsigned code;
        unsigned mask;
        std::uint32_t id;
    };

    // Caps Lock and Num Lock are modifiers too: without these variants the
    // key would not be ours while either is on.
    std::vector<unsigned> lock_variants() const {
        std::vector<unsigned> variants{0, LockMask};
        if (num_lock_ != 0) variants.insert(variants.end(), {num_lock_, LockMask | num_lock_});
        return variants;
    }

    void ungrab(unsigned code, unsigned mask) {
        for (unsigned variant : lock_variants()) XUngrabKey(display_, code, mask | variant, root_);
        XSync(display_, False);
    }

    void take(const XEvent& event) {
        if (event.type != KeyPress && event.type != KeyRelease) return;
        const unsigned code = event.xkey.keycode;
        if (event.type == KeyRelease) {
            if (!detectable_repeat_ && is_repeat(event)) return;
            if (const auto held = held_.find(code); held != held_.end()) {
                push_hotkey_event(HotkeyEvent{held->second, false});
                held_.erase(held);
            }
            return;
        }
        // While a key is held the server repeats its press; only the first
        // counts.
        if (held_.contains(code)) return;
        const unsigned mask = event.xkey.state & MODIFIER_MASKS & ~(LockMask | num_lock_);
        for (const Grab& grab : grabs_) {
            if (grab.code == code && grab.mask == mask) {
                held_.emplace(code, grab.id);
                push_hotkey_event(HotkeyEvent{grab.id, true});
                return;
            }
        }
    }

    // Without detectable auto-repeat a repeat is a release followed at once
    // by a press of the same key at the same time; the press is dropped too
    // (it finds the key still held).
    bool is_repeat(const XEvent& release) {
        if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
        XEvent next;
        XPeekEvent(display_, &next);
        return next.type == KeyPress && next.xkey.keycode == release.xkey.keycode &&
               next.xkey.time == release.xkey.time;
    }

    Display* display_;
    Window root_;
    unsigned num_lock_;
    bool detectable_repeat_;
    std::vector<Grab> grabs_;
    std::map<unsigned, std::uint32_t> held_;  // key code -> identifier of its press
};

}  // namespace

Result<std::unique_ptr<HotkeyManager>> create_native_hotkey_manager() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail(fmt::format("cannot open the X display \"{}\"", XDisplayName(nullptr)));
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    return std::make_unique<X11HotkeyManager>(display, supported == True);
}

}  // namespace tarv
