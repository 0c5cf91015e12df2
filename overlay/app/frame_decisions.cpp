/*
 * Turns one frame's inputs into decisions. Hot-key events become flags that flip the modes, the
 * modes decide the mouse passthrough, and the state of the game's window decides presence and
 * placement. The free functions keep no state, so the caller passes in what was last applied and
 * stores what comes back.
 */
#include "overlay/app/frame_decisions.hpp"

#include <limits>

namespace tarv {

void ToggleRequests::add_hotkey(const HotkeyEvent& event, std::uint32_t views_id, std::uint32_t mode_id) {
    if (!event.pressed) return;
    if (event.id == views_id) visible = true;
    if (event.id == mode_id) mode = true;
}

OverlayModes apply_toggles(OverlayModes modes, const ToggleRequests& requests) {
    if (requests.visible) modes.visible = !modes.visible;
    if (requests.mode) modes.interactive = !modes.interactive;
    return modes;
}

bool auto_close_due(std::optional<std::chrono::milliseconds> limit, std::chrono::steady_clock::duration elapsed) {
    if (!limit) return false;
    // In the limit's unit: nanoseconds would overflow for limits past ~292 years.
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) >= *limit;
}

std::optional<bool> passthrough_to_send(const OverlayModes& modes, std::optional<bool> applied) {
    const bool wanted = !modes.interactive;
    // An empty `applied` equals neither bool, so the first call yields a value.
    if (applied == wanted) return std::nullopt;
    return wanted;
}

Presence overlay_presence(bool follows_game, bool always_shown, const GameView& view) {
    if (!follows_game) return {true, true};
    // Focus on the overlay counts too, or clicking it would hide it.
    const bool game_in_front =
        view.game && !view.game->minimised && (view.in_front == InFront::Game || view.in_front == InFront::Overlay);
    return {game_in_front || always_shown, game_in_front};
}

Placement overlay_placement(bool shown_again, const std::optional<ScreenRect>& game_monitor,
                            const std::optional<ScreenRect>& placed_on) {
    // An absent `placed_on` differs from a present monitor, so the first one found places the
    // window; a vanished game does not.
    const bool moved = game_monitor && game_monitor != placed_on;
    return {game_monitor, shown_again || moved};
}

std::chrono::milliseconds saturated_milliseconds(std::uint64_t count) {
    using Rep = std::chrono::milliseconds::rep;
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    // Unclamped, a count above the signed maximum would turn negative and be due at once.
    return std::chrono::milliseconds(static_cast<Rep>(count > most ? most : count));
}

}  // namespace tarv
