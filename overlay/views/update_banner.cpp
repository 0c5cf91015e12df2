/*
 * Draws the update note as a fixed, self-sizing ImGui window and tells the caller whether its
 * button was clicked. It keeps no state, so the caller decides on each frame whether to call it
 * and must remember a returned true.
 */
#include "overlay/views/update_banner.hpp"

#include <cfloat>

#include <fmt/format.h>

#include "overlay/views/fonts.hpp"
#include "overlay/views/imgui_support.hpp"

namespace tarv {

std::string update_banner_title(std::string_view version) { return fmt::format("Updated to {}", version); }

bool draw_update_banner(const ReleaseNotes& notes, bool interactive) {
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    ImGui::SetNextWindowPos(ImVec2(UPDATE_BANNER_POS[0], UPDATE_BANNER_POS[1]));
    // Equal minimum and maximum pin the width, while the height may grow with the notes.
    ImGui::SetNextWindowSizeConstraints(ImVec2(UPDATE_BANNER_WIDTH, 0.0f), ImVec2(UPDATE_BANNER_WIDTH, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(UPDATE_BANNER_MARGIN, UPDATE_BANNER_MARGIN));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, UPDATE_BANNER_ROUNDING);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, im_vec4(UPDATE_BANNER_FILL));
    const bool open = ImGui::Begin("##update_banner", nullptr, flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    bool closed = false;
    if (open) {
        ImGui::PushFont(view_fonts().heading);
        ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(ACCENT_GOLD));
        text(update_banner_title(notes.version));
        ImGui::PopStyleColor();
        ImGui::PopFont();
        // Line by line: `text` draws a line feed as any other control
        // character, as "?".
        ImGui::PushTextWrapPos(UPDATE_BANNER_WIDTH - UPDATE_BANNER_MARGIN);
        std::string_view rest = notes.notes;
        // `end` is npos on the last line, where substr takes the whole rest. "a\n\nb" gives "a",
        // an empty line and "b"; a line feed at the very end adds no further line.
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            text(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        ImGui::PopTextWrapPos();
        // `closed` is true just on the frame in which the click completes.
        if (interactive) {
            vertical_space(4.0f);
            closed = ImGui::Button(UPDATE_BANNER_CLOSE.data());
        }
    }
    ImGui::End();
    return closed;
}

}  // namespace tarv
