#include "overlay/app/frame_decisions.hpp"

#include <limits>

namespace tarv {

void ToggleRequests::add_hotkey(const HotkeyEvent& event) {
    if (!event.pressed) return;
    if (event.id == TOGGLE_HOTKEY_ID) visible = true;
    if (event.id == MODE_HOTKEY_ID) mode = true;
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
    if (applied == wanted) return std::nullopt;
    return wanted;
}

std::chrono::milliseconds saturated_milliseconds(std::uint64_t count) {
    using Rep = std::chrono::milliseconds::rep;
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    return std::chrono::milliseconds(static_cast<Rep>(count > most ? most : count));
}

}  // namespace tarv
