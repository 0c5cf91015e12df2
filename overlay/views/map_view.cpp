/*
 * Draws one frame of the map into the current ImGui window. Zoom controls and wheel movement
 * change the caller's zoom and follow state before layout_map runs, so a change shows in the same
 * frame. The layout comes back in screen coordinates, which lets the picture, dots and labels go
 * straight to the window's draw list, clipped to the canvas. Text is measured and drawn through
 * the same drawn_part step, so the sizes given to place_labels match what is painted.
 */
#include <cfloat>
#include <cstdint>

#include "overlay/views/fonts.hpp"
#include "overlay/views/imgui_support.hpp"
#include "overlay/views/map_layout.hpp"
#include "overlay/views/views.hpp"

namespace tarv {
namespace {

void draw_text_at(ImDrawList& list, ImFont* font, float size, ImVec2 pos, Rgba color, std::string_view s) {
    // The view that drawn_part returns may point into storage, so storage has to live until
    // AddText has read the characters.
    std::string storage;
    s = drawn_part(s, storage);
    list.AddText(font, size, pos, im_color(color), s.data(), s.data() + s.size());
}

ImVec2 text_size(ImFont* font, float size, std::string_view s) {
    // CalcTextSizeA is called on the font object itself, so a null font must be replaced by the
    // current one first.
    if (font == nullptr) font = ImGui::GetFont();
    std::string storage;
    s = drawn_part(s, storage);
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

}  // namespace

void draw_zoom_row(float& zoom, bool& follow_me) {
    ImGui::AlignTextToFramePadding();
    text("Zoom");
    ImGui::SameLine();
    if (ImGui::Button("−")) zoom = zoom_out(zoom);
    ImGui::SameLine();
    text(zoom_text(zoom));
    ImGui::SameLine();
    if (ImGui::Button("+")) zoom = zoom_in(zoom);
    ImGui::SameLine();
    if (ImGui::Button("Reset")) zoom = zoom_reset();
    ImGui::SameLine();
    ImGui::Checkbox("Follow me", &follow_me);
    ImGui::SameLine();
    ImGui::TextDisabled("· mouse wheel");
}

void draw_map_view(bool interactive, float& zoom, bool& follow_me, const MapPicture& picture, const Feed* feed) {
    if (interactive) draw_zoom_row(zoom, follow_me);
    const std::vector<MapMarker> markers = build_markers(feed);

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (avail.x <= 0.0f || avail.y <= 0.0f) return;
    // Hover-only: a drag on the map still moves the window.
    ImGui::Dummy(avail);
    // IsItemHovered asks about the last item submitted, so this check has to follow the Dummy that
    // covers the canvas.
    if (interactive && ImGui::IsItemHovered()) {
        // Without a wheel movement the factor is e^0 = 1. One notch up takes a zoom of 2.0 to
        // about 2.46.
        zoom = wheel_zoom(zoom, ImGui::GetIO().MouseWheel * WHEEL_POINTS_PER_LINE);
    }

    const Canvas canvas{{origin.x, origin.y}, avail.x, avail.y};
    const auto layout = layout_map(canvas, zoom, follow_me, markers);
    if (!layout) return;

    const ImVec2 max(origin.x + avail.x, origin.y + avail.y);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    // The clip rectangle is intersected with the window's own. It needs the PopClipRect at the
    // end, so both early returns come before this line.
    list.PushClipRect(origin, max, true);
    list.AddRectFilled(origin, max, im_color(MAP_BACKGROUND), MAP_CORNER_RADIUS);
    if (picture.full != 0) {
        list.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(picture.full)), origin, max,
                      ImVec2(layout->uv_min.x, layout->uv_min.y), ImVec2(layout->uv_max.x, layout->uv_max.y),
                      im_color(MAP_TINT));
    }

    const ViewFonts& fonts = view_fonts();
    if (layout->show_spawn_hint) {
        const ImVec2 size = text_size(fonts.mono, SPAWN_HINT_SIZE, SPAWN_HINT);
        const ImVec2 pos(origin.x + (avail.x - size.x) * 0.5f, origin.y + (avail.y - size.y) * 0.5f);
        draw_text_at(list, fonts.mono, SPAWN_HINT_SIZE, pos, WHITE, SPAWN_HINT);
    }
    // Dots first, the player's over the others, then the labels over them:
    // a label is never hidden by another marker, and labels never cover each
    // other (place_labels).
    std::vector<LabelSize> sizes;
    // One size is pushed for each marker, the player's included, because place_labels pairs sizes
    // and markers by index.
    sizes.reserve(layout->markers.size());
    for (const PlacedMarker& m : layout->markers) {
        if (!m.ring) list.AddCircleFilled(ImVec2(m.pos.x, m.pos.y), MARKER_DOT_RADIUS, im_color(m.dot));
        const ImVec2 size = text_size(fonts.label, MARKER_LABEL_SIZE, m.label);
        sizes.push_back({size.x, size.y});
    }
    for (const PlacedMarker& m : layout->markers) {
        if (!m.ring) continue;
        const ImVec2 center(m.pos.x, m.pos.y);
        list.AddCircle(center, MARKER_RING_RADIUS, im_color(ACCENT_GOLD), 0, MARKER_RING_WIDTH);
        list.AddCircleFilled(center, MARKER_DOT_RADIUS, im_color(m.dot));
    }
    const std::vector<std::optional<Point>> labels = place_labels(layout->markers, sizes);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // A marker whose label found no free place keeps its dot and goes without a name.
        if (labels[i]) {
            draw_text_at(list, fonts.label, MARKER_LABEL_SIZE, ImVec2(labels[i]->x, labels[i]->y), WHITE,
                         layout->markers[i].label);
        }
    }
    list.PopClipRect();
}

}  // namespace tarv
