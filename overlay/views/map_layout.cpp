/*
 * Works in three steps that the caller chains: build_markers picks and orders the dinosaurs of a
 * feed, layout_map turns them into canvas positions and texture corners, and place_labels finds
 * room for the labels once their text sizes are measured. layout_map dereferences x and y without
 * a check, so its markers must have both, as those from build_markers do. The zoom functions stand
 * apart and keep no state: they take a zoom and return the new one.
 */
#include "overlay/views/map_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tarv {

std::vector<MapMarker> build_markers(const Feed* feed, std::size_t limit) {
    std::vector<MapMarker> markers;
    if (!feed || limit == 0) return markers;
    const auto placed = [](const Dino& d) { return d.x && d.y; };
    std::optional<Spot> centre;
    if (feed->me && placed(*feed->me)) {
        markers.push_back(MapMarker{*feed->me, true});
        centre = Spot{*feed->me->x, *feed->me->y};
    }
    std::vector<Spot> spots;
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < feed->party.size(); ++i) {
        if (!placed(feed->party[i])) continue;
        spots.push_back({*feed->party[i].x, *feed->party[i].y});
        members.push_back(i);
    }
    // `limit` is at least 1 here and `markers` holds at most one entry, so the subtraction cannot
    // wrap. The result indexes `spots`, which skips members without a position; `members` turns
    // such an index back into one of `feed->party`.
    const auto chosen = nearest_spots(spots, centre, limit - markers.size());
    markers.reserve(markers.size() + chosen.size());
    for (const std::size_t i : chosen) markers.push_back(MapMarker{feed->party[members[i]], false});
    return markers;
}

std::optional<MapLayout> layout_map(const Canvas& canvas, float zoom, bool follow_me,
                                    const std::vector<MapMarker>& markers) {
    // Written as negated comparisons so that a NaN size is turned away too.
    if (!(canvas.width > 0.0f) || !(canvas.height > 0.0f)) return std::nullopt;

    MapLayout out;
    const double w = canvas.width;
    const double h = canvas.height;
    // At zoom 2 a point covers 1219200 / (2 * 360), about 1693 world units, so a canvas 360 points
    // wide shows 304800 units on either side of its centre, half the world.
    out.scale = WORLD_EXTENT / (static_cast<double>(zoom) * VIEW_POINTS_AT_ZOOM_1);
    // Each axis is capped on its own: a canvas larger than the world at this
    // zoom stretches the whole side of the map over it.
    out.half_w = std::min(w * out.scale * 0.5, WORLD_HALF_EXTENT);
    out.half_h = std::min(h * out.scale * 0.5, WORLD_HALF_EXTENT);

    double cx = 0.0;
    double cy = 0.0;
    if (follow_me) {
        // Without a marker of the player the centre stays at the world's origin.
        const auto me = std::ranges::find_if(markers, &MapMarker::is_me);
        if (me != markers.end()) {
            cx = *me->dino.x;
            cy = *me->dino.y;
        }
    } else if (!markers.empty()) {
        // Centres on the middle of the markers' bounding box. The zoom is not adapted, so markers
        // far apart can still fall outside the view.
        double min_x = std::numeric_limits<double>::infinity();
        double min_y = min_x;
        double max_x = -min_x;
        double max_y = -min_x;
        for (const MapMarker& m : markers) {
            min_x = std::min<double>(min_x, *m.dino.x);
            max_x = std::max<double>(max_x, *m.dino.x);
            min_y = std::min<double>(min_y, *m.dino.y);
            max_y = std::max<double>(max_y, *m.dino.y);
        }
        cx = (min_x + max_x) / 2.0;
        cy = (min_y + max_y) / 2.0;
    }
    // Keeps the view inside the world. The caps above ensure that the lower bound never passes the
    // upper one, which std::clamp requires; at the cap both are 0 and the map cannot be moved.
    // With a half width of 304800, a centre of 500000 is pulled back to 304800.
    cx = std::clamp(cx, -WORLD_HALF_EXTENT + out.half_w, WORLD_HALF_EXTENT - out.half_w);
    cy = std::clamp(cy, -WORLD_HALF_EXTENT + out.half_h, WORLD_HALF_EXTENT - out.half_h);
    out.center_x = cx;
    out.center_y = cy;

    const double left = cx - out.half_w;
    const double top = cy - out.half_h;
    out.uv_min = {static_cast<float>((left + WORLD_HALF_EXTENT) / WORLD_EXTENT),
                  static_cast<float>((top + WORLD_HALF_EXTENT) / WORLD_EXTENT)};
    out.uv_max = {static_cast<float>((cx + out.half_w + WORLD_HALF_EXTENT) / WORLD_EXTENT),
                  static_cast<float>((cy + out.half_h + WORLD_HALF_EXTENT) / WORLD_EXTENT)};

    out.show_spawn_hint = markers.empty();
    out.markers.reserve(markers.size());
    const auto near_canvas = [](double at, double side) {
        return at >= -MARKER_MAX_OFF_CANVAS && at <= side + MARKER_MAX_OFF_CANVAS;
    };
    for (const MapMarker& m : markers) {
        // Divides by the visible extent instead of `scale`, so markers stay on the picture when an
        // axis is capped and stretched: on a canvas 720 points wide at zoom 1, world x = 0 lands
        // at 360.
        const double x = (*m.dino.x - left) / (2.0 * out.half_w) * w;
        const double y = (*m.dino.y - top) / (2.0 * out.half_h) * h;
        if (!near_canvas(x, w) || !near_canvas(y, h)) continue;
        PlacedMarker placed;
        placed.pos = {static_cast<float>(x + canvas.min.x), static_cast<float>(y + canvas.min.y)};
        placed.ring = m.is_me;
        placed.dot = m.is_me ? ACCENT_GOLD : species_color(m.dino.cls);
        placed.label = m.dino.name.value_or("?");
        out.markers.push_back(std::move(placed));
    }
    return out;
}

namespace {

// Labels exactly MARKER_LABEL_GAP apart do not overlap; anything closer does.
struct Box {
    float left, top, right, bottom;
    bool empty() const { return !(right > left) || !(bottom > top); }
    bool overlaps(const Box& o) const {
        return left < o.right + MARKER_LABEL_GAP && o.left < right + MARKER_LABEL_GAP &&
               top < o.bottom + MARKER_LABEL_GAP && o.top < bottom + MARKER_LABEL_GAP;
    }
};

Box box_at(Point corner, LabelSize size) { return {corner.x, corner.y, corner.x + size.width, corner.y + size.height}; }

}  // namespace

std::vector<std::optional<Point>> place_labels(const std::vector<PlacedMarker>& markers,
                                               const std::vector<LabelSize>& sizes) {
    std::vector<std::optional<Point>> out(markers.size());
    std::vector<Box> taken;
    const auto usual = [&](std::size_t i) {
        const Point p = markers[i].pos;
        return Point{p.x + MARKER_LABEL_OFFSET, p.y - sizes[i].height * 0.5f};
    };
    // Holds indices, ring markers first, so labels are placed in this order while `out` keeps the
    // order of `markers`.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        if (markers[i].ring) order.insert(order.begin(), i);
    }
    for (std::size_t i = 0; i < markers.size(); ++i) {
        if (!markers[i].ring) order.push_back(i);
    }
    for (const std::size_t i : order) {
        const LabelSize size = sizes[i];
        if (markers[i].ring) {
            out[i] = usual(i);
            if (!box_at(*out[i], size).empty()) taken.push_back(box_at(*out[i], size));
            continue;
        }
        const Point p = markers[i].pos;
        // For a dot at (100, 100) and a label of 40 x 10 these are (108, 95), (52, 95), (80, 82)
        // and (80, 108).
        const Point candidates[] = {
            usual(i),
            {p.x - MARKER_LABEL_OFFSET - size.width, p.y - size.height * 0.5f},
            {p.x - size.width * 0.5f, p.y - MARKER_LABEL_OFFSET - size.height},
            {p.x - size.width * 0.5f, p.y + MARKER_LABEL_OFFSET},
        };
        for (const Point& c : candidates) {
            const Box box = box_at(c, size);
            if (box.empty()) {
                out[i] = c;  // an empty label covers nothing
                break;
            }
            if (std::ranges::none_of(taken, [&](const Box& t) { return t.overlaps(box); })) {
                out[i] = c;
                taken.push_back(box);
                break;
            }
        }
    }
    return out;
}

float zoom_out(float zoom) { return std::clamp(zoom / ZOOM_STEP, ZOOM_MIN, ZOOM_MAX); }

float zoom_in(float zoom) { return std::clamp(zoom * ZOOM_STEP, ZOOM_MIN, ZOOM_MAX); }

float zoom_reset() { return 1.0f; }

float wheel_zoom(float zoom, float dy_points) {
    if (!(std::fabs(dy_points) > std::numeric_limits<float>::epsilon())) return zoom;
    // The exponential makes scrolls add up: 50 points up and 50 down give the old zoom again,
    // unless a limit cut one short.
    return std::clamp(zoom * std::exp(dy_points / WHEEL_ZOOM_SCALE), ZOOM_MIN, ZOOM_MAX);
}

std::string zoom_text(float zoom) { return fmt::format("{:.1f}×", zoom); }

}  // namespace tarv
