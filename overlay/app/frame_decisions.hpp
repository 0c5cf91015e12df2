#pragma once
// What a frame decides before it draws anything: whether auto-close is due,
// how F1 and Shift+F1 change the overlay's modes, and whether the mouse
// passthrough must be sent again. Pure, so every rule is a table test
// without a GUI context.

#include <chrono>
#include <cstdint>
#include <optional>

#include "overlay/native/game_window.hpp"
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
    // A global hot-key event of the views key or the mode key; releases and
    // other identifiers ask nothing.
    void add_hotkey(const HotkeyEvent& event, std::uint32_t views_id = TOGGLE_HOTKEY_ID,
                    std::uint32_t mode_id = MODE_HOTKEY_ID);
};

OverlayModes apply_toggles(OverlayModes modes, const ToggleRequests& requests);

// Due once `elapsed` reaches the limit; any limit, up to the largest the
// command line takes, is compared without overflow.
bool auto_close_due(std::optional<std::chrono::milliseconds> limit, std::chrono::steady_clock::duration elapsed);

// The passthrough to send, when it differs from the one last sent (or none
// was): on while the overlay is not interactive.
std::optional<bool> passthrough_to_send(const OverlayModes& modes, std::optional<bool> applied);

// Whether the overlay's window is on the screen and its hot keys are held.
struct Presence {
    bool shown = true;
    bool keys_held = true;
    bool operator==(const Presence&) const = default;
};

// Following a game, the overlay is shown, and holds its keys, while the
// game's window exists, is not minimised, and it or the overlay is in front;
// `always_shown` keeps the window shown (a second monitor beside the game)
// but the keys still follow the game. Following no game, both always.
Presence overlay_presence(bool follows_game, bool always_shown, const GameView& view);

// The monitor the overlay covers: the one nearest to the game's window while
// there is one, else the overlay's own (absent).
struct Placement {
    std::optional<ScreenRect> monitor;
    bool place = false;  // placed even when no style drifted
    bool operator==(const Placement&) const = default;
};

// `shown_again`: the window comes back from hidden. `placed_on`: the game's
// monitor it was last placed on, if any.
Placement overlay_placement(bool shown_again, const std::optional<ScreenRect>& game_monitor,
                            const std::optional<ScreenRect>& placed_on);

// Command-line milliseconds as a duration, saturated: a limit beyond what a
// duration holds never comes.
std::chrono::milliseconds saturated_milliseconds(std::uint64_t count);

}  // namespace tarv
