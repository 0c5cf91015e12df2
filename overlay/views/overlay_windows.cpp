/*
 * Opens the ImGui windows that hold the views, lets the view functions fill them and returns their
 * requests to the caller. The background panel and the floating views are separate calls, each
 * made inside a running ImGui frame. Every Begin is matched by an End even when the window is
 * collapsed, as ImGui demands, and style pushes are undone right after Begin so that they shape
 * the window and not its content.
 */
#include "overlay/views/overlay_windows.hpp"

#include "overlay/views/imgui_support.hpp"

namespace tarv {

ViewRequests draw_background_panel(bool overlay_mode, bool visible, const KeyNames& keys) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Set without a condition, so the panel follows the viewport when it is resized.
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, im_vec4(overlay_mode ? OVERLAY_BACKGROUND : WINDOWED_BACKGROUND));
    constexpr ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                             ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    ImGui::Begin("##background", nullptr, panel_flags);
    ImGui::PopStyleColor();
    // Must equal the number of PushStyleVar calls above, or the style stack is left unbalanced for
    // later windows.
    ImGui::PopStyleVar(3);
    ViewRequests requests;
    if (!overlay_mode) requests = draw_windowed_bar(visible, keys);
    ImGui::End();
    return requests;
}

ViewRequests draw_overlay_views(bool interactive, float& zoom, bool& follow_me, const MapPicture& picture,
                                const LinkSnapshot& snapshot, const KeyNames& keys) {
    ViewRequests requests;
    draw_status_header(interactive, snapshot.feed.get(), keys);

    // The condition applies position and size just when ImGui has no stored ones, so a window the
    // user moved stays where it was put.
    ImGui::SetNextWindowPos(ImVec2(PLAYER_WINDOW_POS[0], PLAYER_WINDOW_POS[1]), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(PLAYER_WINDOW_SIZE[0], PLAYER_WINDOW_SIZE[1]), ImGuiCond_FirstUseEver);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, im_vec4(PLAYER_WINDOW_FILL));
    const bool player_open = ImGui::Begin("My Dino");
    ImGui::PopStyleColor();
    if (player_open && draw_player_panel(interactive, snapshot.state, snapshot.feed.get()).quit) requests.quit = true;
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(MAP_WINDOW_POS[0], MAP_WINDOW_POS[1]), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(MAP_WINDOW_SIZE[0], MAP_WINDOW_SIZE[1]), ImGuiCond_FirstUseEver);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, im_vec4(MAP_WINDOW_FILL));
    const bool map_open = ImGui::Begin("Map");
    ImGui::PopStyleColor();
    if (map_open) draw_map_view(interactive, zoom, follow_me, picture, snapshot.feed.get());
    ImGui::End();

    // The feed pointer is null until a feed has come, so it is tested before its error.
    if (snapshot.feed && snapshot.feed->error) draw_feed_error(*snapshot.feed->error);
    return requests;
}

}  // namespace tarv
