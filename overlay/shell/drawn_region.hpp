#pragma once
// Where a frame draws anything, as a few rectangles: one per ImGui draw list
// (a window, a popup, a tooltip), clipped to what its clip rectangles let
// through. Without a compositing manager the overlay's window consists of
// these rectangles alone, so the game stays visible around the views.

#include <vector>

#include "overlay/native/window_control.hpp"

struct ImDrawData;

namespace tarv {

// In framebuffer pixels from the window's top-left corner, rounded outwards;
// empty when nothing is drawn.
std::vector<ScreenRect> drawn_regions(const ImDrawData& draw_data);

}  // namespace tarv
