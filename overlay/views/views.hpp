#pragma once
// The overlay's views. Each draws with Dear ImGui into the current frame and
// reads only the frame's snapshot; what a view asks of the shell comes back
// as a plain result for the frame loop to carry out. What they draw is
// computed by map_layout.hpp, header_text.hpp and panel_model.hpp.

#include <optional>
#include <string_view>

#include "overlay/service/shared_link.hpp"
#include "overlay/views/fonts.hpp"
#include "overlay/views/header_text.hpp"
#include "overlay/views/panel_model.hpp"
#include "overlay/views/texture_id.hpp"
#include "overlay/views/view_glyphs.hpp"
#include "overlay/views/view_style.hpp"

namespace tarv {

struct ViewRequests {
    bool toggle_visible = false;
    bool quit = false;
};

// Windowed/debug mode only; drawn inside the background panel every frame.
// `keys`: the bound keys, which the texts name.
ViewRequests draw_windowed_bar(bool visible, const KeyNames& keys);

// Each opens its own fixed area: the header at (12, 12), the error line at
// (12, 460).
void draw_status_header(bool interactive, const Feed* feed, const KeyNames& keys);
void draw_feed_error(std::string_view error);

// Content of the "My Dino" window.
ViewRequests draw_player_panel(bool interactive, const LinkState& state, const Feed* feed);
void draw_stat_row(const panel::StatRow& row);

// The world picture, a mipmapped texture, so a view of much of the world
// samples a level that matches the screen. A `full` texture of 0 is no picture.
struct MapPicture {
    TextureId full = 0;
    int width = 0;
    int height = 0;
};

// Content of the "Map" window; the zoom row and the wheel change `zoom` and
// `follow_me` only while `interactive`. Without a picture the markers are
// drawn over the plain background.
void draw_map_view(bool interactive, float& zoom, bool& follow_me, const MapPicture& picture, const Feed* feed);
void draw_zoom_row(float& zoom, bool& follow_me);

}  // namespace tarv
