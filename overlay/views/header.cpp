/*
 * Draws the windowed-mode bar, the status header and the feed-error line with ImGui, taking their
 * wording from header_text. The header and the error each open a fixed window of their own, while
 * the bar draws into whichever window is current. Clicks are not acted on here: they go back to
 * the caller as ViewRequests.
 */
#include <cfloat>

#include "overlay/views/fonts.hpp"
#include "overlay/views/header_text.hpp"
#include "overlay/views/imgui_support.hpp"
#include "overlay/views/views.hpp"

namespace tarv {
namespace {

constexpr ImGuiWindowFlags FIXED_AREA = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

}  // namespace

ViewRequests draw_windowed_bar(bool visible, const KeyNames& keys) {
    ViewRequests requests;
    // Lowers the text to the height of the button labels that follow on the same line.
    ImGui::AlignTextToFramePadding();
    ImGui::PushFont(view_fonts().italic);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    text(WINDOWED_LABEL);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::SameLine();
    text(WINDOWED_HINT);
    ImGui::SameLine();
    // A fixed id: the label changes with the state it toggles.
    if (ImGui::Button((visibility_button_text(visible, keys) + "###visibility").c_str()))
        requests.toggle_visible = true;
    ImGui::SameLine();
    if (ImGui::Button("Quit")) requests.quit = true;
    return requests;
}

void draw_status_header(bool interactive, const Feed* feed, const KeyNames& keys) {
    const StatusHeader header = status_header(interactive, feed, keys);
    ImGui::SetNextWindowPos(ImVec2(HEADER_POS[0], HEADER_POS[1]));
    // The limits apply to the whole window, so both margins are added to the content: 270 + 2 × 8
    // = 286 at least, with no upper bound.
    ImGui::SetNextWindowSizeConstraints(ImVec2(HEADER_MIN_CONTENT_WIDTH + 2.0f * HEADER_MARGIN, 0.0f),
                                        ImVec2(FLT_MAX, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(HEADER_MARGIN, HEADER_MARGIN));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, HEADER_ROUNDING);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, im_vec4(HEADER_FILL));
    const bool open = ImGui::Begin("##status_header", nullptr, FIXED_AREA);
    // Begin has already read the background, padding, rounding and border, so they are popped
    // here, whether or not the window is open; the count must match the three pushes.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    if (open) {
        ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(ACCENT_GOLD));
        text(header.title);
        ImGui::PopStyleColor();
        text(header.hint);
    }
    // ImGui needs End after every Begin, even one that returned false.
    ImGui::End();
}

void draw_feed_error(std::string_view error) {
    ImGui::SetNextWindowPos(ImVec2(FEED_ERROR_POS[0], FEED_ERROR_POS[1]));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // With no padding, the text itself starts at FEED_ERROR_POS.
    const bool open = ImGui::Begin("##feed_error", nullptr, FIXED_AREA | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(2);
    if (open) {
        ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(ERROR_RED));
        text(feed_error_text(error));
        ImGui::PopStyleColor();
    }
    ImGui::End();
}

}  // namespace tarv
