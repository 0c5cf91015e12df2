#pragma once
// The note the overlay shows once after an update: "Updated to {version}"
// and the release's notes, until the player closes it or its time is up
// (the app keeps the time).

#include <chrono>
#include <string>
#include <string_view>

#include "common/release_notes.hpp"
#include "overlay/views/colors.hpp"

namespace tarv {

// Below the feed's error line, clear of the floating windows where they
// first open.
inline constexpr float UPDATE_BANNER_POS[2] = {12.0f, 490.0f};
inline constexpr float UPDATE_BANNER_WIDTH = 420.0f;
inline constexpr float UPDATE_BANNER_MARGIN = 10.0f;
inline constexpr float UPDATE_BANNER_ROUNDING = 6.0f;
inline constexpr Rgba UPDATE_BANNER_FILL{8, 12, 18, 220};
// How long it stays on the screen when nobody closes it.
inline constexpr std::chrono::seconds UPDATE_BANNER_TIME{60};
inline constexpr std::string_view UPDATE_BANNER_CLOSE = "Close";

// "Updated to 1.2.0".
std::string update_banner_title(std::string_view version);

// Draws the banner in a fixed area of its own; its close button, offered
// only in interactive mode (click-through mode takes no click), returns true.
bool draw_update_banner(const ReleaseNotes& notes, bool interactive);

}  // namespace tarv
