#pragma once
// Small helpers shared by the views' drawing code.

#include <string>
#include <string_view>

#include <imgui.h>

#include "common/utf8.hpp"
#include "overlay/views/colors.hpp"

namespace tarv {

inline ImU32 im_color(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

inline ImVec4 im_vec4(Rgba c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

// Names and messages come from outside and may be megabytes long. ImGui
// reserves vertices for a whole text at once, and past ~16 000 glyphs a
// window's 16-bit indices overflow; no label needs more than this.
inline constexpr std::size_t MAX_DRAWN_TEXT_BYTES = 1024;

// `s`, or its start cut at a character with "…" when it is longer than
// MAX_DRAWN_TEXT_BYTES (kept in `storage`).
inline std::string_view drawable(std::string_view s, std::string& storage) {
    if (s.size() <= MAX_DRAWN_TEXT_BYTES) return s;
    storage = text_excerpt(s, MAX_DRAWN_TEXT_BYTES);
    return storage;
}

inline void text(std::string_view s) {
    std::string storage;
    s = drawable(s, storage);
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
}

// `points` of extra gap between the previous and the next item, on top of
// the usual item spacing.
inline void vertical_space(float points) {
    const float h = points - ImGui::GetStyle().ItemSpacing.y;
    ImGui::Dummy(ImVec2(0.0f, h > 0.0f ? h : 0.0f));
}

}  // namespace tarv
