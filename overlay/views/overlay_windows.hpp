#pragma once
// The overlay's own windows, which hold the views: the background panel as
// big as the window, and the floating "My Dino" and "Map" windows.

#include "overlay/service/shared_link.hpp"
#include "overlay/views/colors.hpp"
#include "overlay/views/header_text.hpp"
#include "overlay/views/views.hpp"

namespace tarv {

// Where the floating windows first open; the user may move and resize them.
inline constexpr float PLAYER_WINDOW_POS[2] = {12.0f, 86.0f};
inline constexpr float PLAYER_WINDOW_SIZE[2] = {300.0f, 250.0f};
inline constexpr Rgba PLAYER_WINDOW_FILL{8, 12, 18, 200};
inline constexpr float MAP_WINDOW_POS[2] = {330.0f, 86.0f};
inline constexpr float MAP_WINDOW_SIZE[2] = {360.0f, 360.0f};
inline constexpr Rgba MAP_WINDOW_FILL{8, 12, 18, 180};

// The background panel: see-through over the game, opaque in windowed mode.
inline constexpr Rgba OVERLAY_BACKGROUND{0, 0, 0, 0};
inline constexpr Rgba WINDOWED_BACKGROUND{16, 22, 30, 255};

// The panel behind everything, drawn every frame; in windowed mode it holds
// the windowed bar, whose requests come back.
ViewRequests draw_background_panel(bool overlay_mode, bool visible, const KeyNames& keys);

// Every view of a visible overlay: the status header, the "My Dino" and
// "Map" windows and the feed's error line, from the frame's snapshot.
ViewRequests draw_overlay_views(bool interactive, float& zoom, bool& follow_me, const MapPicture& picture,
                                const LinkSnapshot& snapshot, const KeyNames& keys);

}  // namespace tarv
