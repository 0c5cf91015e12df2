#pragma once
// What the "Map" window shows in one frame, computed without a GUI: which
// part of the world picture fills the canvas, where each marker lands and how
// the zoom controls move the zoom.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "overlay/service/wire.hpp"
#include "overlay/views/colors.hpp"

namespace tarv {

inline constexpr double WORLD_HALF_EXTENT = 609600.0;
inline constexpr double WORLD_EXTENT = 1219200.0;
// At zoom 1 this many points span the whole side of the world.
inline constexpr double VIEW_POINTS_AT_ZOOM_1 = 360.0;
inline constexpr float ZOOM_MIN = 1.0f;
inline constexpr float ZOOM_MAX = 16.0f;
inline constexpr float ZOOM_STEP = 1.25f;
// A wheel scroll of dy points multiplies the zoom by e^(dy / WHEEL_ZOOM_SCALE).
inline constexpr float WHEEL_ZOOM_SCALE = 240.0f;
// GLFW reports one unit per wheel notch; a notch counts as this many points,
// as common toolkits do, so one notch zooms by e^(50/240), about 1.23x.
inline constexpr float WHEEL_POINTS_PER_LINE = 50.0f;

inline constexpr float MARKER_RING_RADIUS = 9.0f;
inline constexpr float MARKER_RING_WIDTH = 2.0f;
inline constexpr float MARKER_DOT_RADIUS = 5.0f;
inline constexpr float MARKER_LABEL_OFFSET = 8.0f;
inline constexpr float MARKER_LABEL_SIZE = 11.0f;
// Labels closer than this count as touching.
inline constexpr float MARKER_LABEL_GAP = 1.0f;
inline constexpr float MAP_CORNER_RADIUS = 4.0f;
inline constexpr float SPAWN_HINT_SIZE = 13.0f;
inline constexpr const char* SPAWN_HINT = "spawn to see your position";

struct MapMarker {
    Dino dino;
    bool is_me = false;
};

// More would cover the map with labels, and a feed may name a hundred
// thousand members: each frame draws at most this many.
inline constexpr std::size_t MAX_MAP_MARKERS = 64;

// `me` first, then the party in feed order; dinosaurs without both x and y
// are left out. Past `limit`, the members nearest to `me` stay (without a
// position of `me`, the first in feed order).
std::vector<MapMarker> build_markers(const Feed* feed, std::size_t limit = MAX_MAP_MARKERS);

struct Point {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Point&) const = default;
};

struct Canvas {
    Point min;
    float width = 0.0f;
    float height = 0.0f;
};

struct PlacedMarker {
    Point pos;
    bool ring = false;  // the player's own dinosaur
    Rgba dot;
    std::string label;
};

struct MapLayout {
    double scale = 0.0;  // world units per point, before any per-axis cap
    double half_w = 0.0;
    double half_h = 0.0;
    double center_x = 0.0;
    double center_y = 0.0;
    Point uv_min;
    Point uv_max;
    std::vector<PlacedMarker> markers;  // in drawing order
    bool show_spawn_hint = false;
};

// The size of a marker's label text, in points.
struct LabelSize {
    float width = 0.0f;
    float height = 0.0f;
};

// Labels never cover each other: where each marker's label goes (the top
// left corner of its text), in marker order, or nothing when every place
// beside its dot would overlap a label placed before it. The player's own
// label is placed first, at its usual place (left edge MARKER_LABEL_OFFSET
// right of the dot, centred on it); each other label takes the first free
// place of: right, left, above, below its dot. `sizes` has one per marker.
std::vector<std::optional<Point>> place_labels(const std::vector<PlacedMarker>& markers,
                                               const std::vector<LabelSize>& sizes);

// A dot farther off the canvas than this many points can show neither itself
// nor its label (a label is at most a few thousand points wide; the world's
// far corner at the highest zoom is about 6 000 points off), and a position
// the feed put far outside the world would reach ImGui as a coordinate past
// its integer pixel arithmetic. Such markers are left out of the layout.
inline constexpr double MARKER_MAX_OFF_CANVAS = 100000.0;

// Nothing to lay out on a canvas without area (a window shrunk to its title).
std::optional<MapLayout> layout_map(const Canvas& canvas, float zoom, bool follow_me,
                                    const std::vector<MapMarker>& markers);

float zoom_out(float zoom);
float zoom_in(float zoom);
float zoom_reset();
// Zoom after a wheel scroll of dy points; a scroll below float precision
// leaves it alone.
float wheel_zoom(float zoom, float dy_points);
// "2.0×"
std::string zoom_text(float zoom);

}  // namespace tarv
