#include "overlay/views/view_style.hpp"

#include <imgui.h>

namespace tarv {

void install_view_style() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    // Dimmed text must stay readable over the translucent window fills.
    style.Colors[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.57f, 0.60f, 1.0f);
}

}  // namespace tarv
