#pragma once
// What a frame decides before it draws anything: whether auto-close is due,
// how F1 and Shift+F1 change the overlay's modes, and whether the mouse
// passthrough must be sent again. Pure, so every rule is a table test
// without a GUI context.

#include <chrono>
#include <cstdint>
#include <optional>

#include "overlay/native/hotkeys.hpp"

namespace tarv {

inline constexpr std::uint32_t TOGGLE_HOTKEY_ID = hotkey_id(0, HOTKEY_KEY_F1);
inline constexpr std::uint32_t MODE_HOTKEY_ID = hotkey_id(HOTKEY_SHIFT, HOTKEY_KEY_F1);

// `visible`: the views are drawn. `interactive`: the mouse reaches the
// overlay instead of going through to the game.
struct OverlayModes {
    bool visible = true;
    bool interactive = false;
    bool operator==(const OverlayModes&) const = default;
};

// Requests are flags: any number of presses in one frame flips each mode at
// most once.
struct ToggleRequests {
    bool visible = false;
    bool mode = false;

    // F1 in the window; with Shift held it is the mode key.
    void add_window_f1(bool shift_held) { (shift_held ? mode : visible) = true; }
    // A global hot-key event; releases and other identifiers ask nothing.
    void add_hotkey(const HotkeyEvent& event);
};

OverlayModes apply_toggles(OverlayModes modes, const ToggleRequests& requests);

// Due once `elapsed` reaches the limit; any limit, up to the largest the
// command line takes, is compared without overflow.
bool auto_close_due(std::optional<std::chrono::milliseconds> limit, std::chrono::steady_clock::duration elapsed);

// The passthrough to send, when it differs from the one last sent (or none
// was): on while the overlay is not interactive.
std::optional<bool> passthrough_to_send(const OverlayModes& modes, std::optional<bool> applied);

// Command-line milliseconds as a duration, saturated: a limit beyond what a
// duration holds never comes.
std::chrono::milliseconds saturated_milliseconds(std::uint64_t count);

}  // namespace tarv
