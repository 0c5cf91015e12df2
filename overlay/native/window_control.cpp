/*
 * Brings a window back to the overlay's shape and picks the monitor it should cover. Restoring
 * reads both style words, writes only those that differ from their targets, then places the window
 * topmost. The monitor choice works on plain rectangles, first by overlap and then by distance.
 */
#include "overlay/native/window_control.hpp"

#include <algorithm>
#include <cstdint>

namespace tarv {

void restore_overlay_shape(NativeWindowControl& window) { restore_overlay_shape(window, std::nullopt, false); }

void restore_overlay_shape(NativeWindowControl& window, const std::optional<ScreenRect>& monitor, bool place) {
    const std::uint32_t ex_style = window.read_ex_style();
    const std::uint32_t style = window.read_style();
    const std::uint32_t wanted_style = overlay_style(style);
    const std::uint32_t wanted_ex_style = overlay_ex_style(ex_style);
    const bool style_drifted = style != wanted_style;
    const bool ex_style_drifted = ex_style != wanted_ex_style;
    // The usual case when called every frame: nothing is written and no monitor is looked up.
    if (!style_drifted && !ex_style_drifted && !place) return;

    if (style_drifted) window.write_style(wanted_style);
    if (ex_style_drifted) window.write_ex_style(wanted_ex_style);

    // The window's own monitor is asked for only when the caller gave none.
    const ScreenRect rect = monitor ? *monitor : window.nearest_monitor().value_or(NO_MONITOR_RECT);
    std::uint32_t flags = PLACE_NOACTIVATE | PLACE_SHOWWINDOW;
    // A new window style takes effect on the frame only with this flag.
    if (style_drifted) flags |= PLACE_FRAMECHANGED;
    window.place_topmost(rect, flags);
}

namespace {

std::int64_t overlap_area(const ScreenRect& a, const ScreenRect& b) {
    // Edges are summed in 64 bits so that left + width cannot overflow. A window at 1800 with
    // width 400 over a monitor from 0 to 1920 gives 1920 - 1800 = 120.
    const std::int64_t w = std::min<std::int64_t>(std::int64_t{a.left} + a.width, std::int64_t{b.left} + b.width) -
                           std::max(a.left, b.left);
    const std::int64_t h =
        std::min<std::int64_t>(std::int64_t{a.top} + a.height, std::int64_t{b.top} + b.height) - std::max(a.top, b.top);
    // Both sides must be positive: two negative ones would multiply to a false positive area.
    return w > 0 && h > 0 ? w * h : 0;
}

// Squared length of the shortest gap between two rectangles; 0 when they
// touch or overlap.
std::int64_t gap_squared(const ScreenRect& a, const ScreenRect& b) {
    const auto gap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
        // For spans 0 to 100 and 150 to 250 the candidates are 0, 50 and -250, so the gap is 50;
        // overlapping spans give 0.
        return std::max<std::int64_t>({0, b0 - a1, a0 - b1});
    };
    const std::int64_t dx = gap(a.left, std::int64_t{a.left} + a.width, b.left, std::int64_t{b.left} + b.width);
    const std::int64_t dy = gap(a.top, std::int64_t{a.top} + a.height, b.top, std::int64_t{b.top} + b.height);
    return dx * dx + dy * dy;
}

}  // namespace

std::optional<ScreenRect> nearest_monitor_of(const ScreenRect& window, std::span<const ScreenRect> monitors) {
    const ScreenRect* best = nullptr;
    std::int64_t best_overlap = 0;
    for (const ScreenRect& monitor : monitors) {
        const std::int64_t overlap = overlap_area(window, monitor);
        // Strictly greater, so the earlier monitor wins a tie and one that merely touches the
        // window is not chosen here.
        if (overlap > best_overlap) {
            best = &monitor;
            best_overlap = overlap;
        }
    }
    if (best != nullptr) return *best;
    std::int64_t best_gap = 0;
    for (const ScreenRect& monitor : monitors) {
        const std::int64_t gap = gap_squared(window, monitor);
        // The null check accepts the first monitor at any distance; best stays null only for an
        // empty list.
        if (best == nullptr || gap < best_gap) {
            best = &monitor;
            best_gap = gap;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace tarv
