#pragma once
// Small helpers shared by the views' drawing code.

#include <string>
#include <string_view>

#include <imgui.h>

#include "overlay/views/colors.hpp"
#include "overlay/views/glyphs.hpp"

namespace tarv {

inline ImU32 im_color(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

inline ImVec4 im_vec4(Rgba c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

inline void text(std::string_view s) {
    std::string storage;
    s = drawn_part(s, storage);
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
}

// `points` of extra gap between the previous and the next item, on top of
// the usual item spacing.
inline void vertical_space(float points) {
    const float h = points - ImGui::GetStyle().ItemSpacing.y;
    ImGui::Dummy(ImVec2(0.0f, h > 0.0f ? h : 0.0f));
}

}  // namespace tarv
