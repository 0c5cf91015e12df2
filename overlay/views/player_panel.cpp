/*
 * Draws the items from player_panel_items from top to bottom with ImGui, choosing the drawing code
 * by item type. Clicks on the quit button are returned to the caller as a request, while the copy
 * button writes to the clipboard at once. Fonts, colours and groups are pushed and popped within
 * each helper, so no item changes the look of the next.
 */
#include <cmath>
#include <numbers>

#include "common/overloaded.hpp"
#include "overlay/views/fonts.hpp"
#include "overlay/views/imgui_support.hpp"
#include "overlay/views/views.hpp"

namespace tarv {
namespace {

ImFont* font_of(TextStyle style) { return view_fonts().of(face_of(style)); }

void draw_text(const panel::Text& item) {
    ImGui::PushFont(font_of(item.style));
    const bool weak = item.style == TextStyle::Weak || item.style == TextStyle::WeakItalic;
    // Remembers whether a colour gets pushed, since ImGui's style stack must be popped exactly as
    // often. An explicit colour wins over the dimmed one, so at most one is pushed.
    const bool recolored = item.color || weak;
    if (item.color) {
        ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(*item.color));
    } else if (weak) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    }
    // Labels wrap at the window's edge, so a long problem message stays
    // readable in a narrow window.
    ImGui::PushTextWrapPos(0.0f);
    text(item.text);
    ImGui::PopTextWrapPos();
    if (recolored) ImGui::PopStyleColor();
    ImGui::PopFont();
}

// ImGui has no spinner of its own: a three-quarter arc turning about once a
// second, as large as a button is high.
void draw_spinner() {
    const float size = ImGui::GetFrameHeight();
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    const ImVec2 center(corner.x + size * 0.5f, corner.y + size * 0.5f);
    // The whole seconds are removed while the time is still a double, so the angle stays smooth in
    // a long session. At 12.25 s the arc starts a quarter turn in.
    const float start = static_cast<float>(std::fmod(ImGui::GetTime(), 1.0)) * 2.0f * std::numbers::pi_v<float>;
    ImDrawList& list = *ImGui::GetWindowDrawList();
    // The radius stops 2 points short of the square's edge, which leaves room for half of the
    // stroke's width.
    list.PathArcTo(center, size * 0.5f - 2.0f, start, start + 1.5f * std::numbers::pi_v<float>, 24);
    list.PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

}  // namespace

void draw_stat_row(const panel::StatRow& row) {
    // The left edge is taken before anything is drawn, as the padding at the end is measured from
    // it.
    const float row_left = ImGui::GetCursorScreenPos().x;
    // The group makes label, bar, value and padding one item, so later layout treats the row as a
    // whole.
    ImGui::BeginGroup();
    ImGui::PushFont(view_fonts().mono);
    text(row.label);
    ImGui::PopFont();

    ImGui::SameLine();
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    const float line = ImGui::GetTextLineHeight();
    // Hover-only space for the bar, centred on the text line.
    ImGui::Dummy(ImVec2(STAT_BAR_WIDTH, line > STAT_BAR_HEIGHT ? line : STAT_BAR_HEIGHT));
    const float top = corner.y + (line > STAT_BAR_HEIGHT ? (line - STAT_BAR_HEIGHT) * 0.5f : 0.0f);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    list.AddRectFilled(ImVec2(corner.x, top), ImVec2(corner.x + STAT_BAR_WIDTH, top + STAT_BAR_HEIGHT),
                       im_color(STAT_TRACK_COLOR), STAT_BAR_ROUNDING);
    list.AddRectFilled(ImVec2(corner.x, top), ImVec2(corner.x + row.fill_width, top + STAT_BAR_HEIGHT),
                       im_color(row.color), STAT_BAR_ROUNDING);

    ImGui::SameLine();
    text(row.value_text);
    // The row is STAT_ROW_WIDTH wide; wider content overflows it as a row
    // of fixed width would.
    const float used = ImGui::GetItemRectMax().x - row_left;
    // The last item is the value text, so its right edge is the row's. A row that used 190 points
    // gets 30 more, with no spacing between.
    if (used < STAT_ROW_WIDTH) {
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::Dummy(ImVec2(STAT_ROW_WIDTH - used, 0.0f));
    }
    ImGui::EndGroup();
}

ViewRequests draw_player_panel(bool interactive, const LinkState& state, const Feed* feed) {
    ViewRequests requests;
    for (const PanelItem& item : player_panel_items(interactive, state, feed)) {
        std::visit(Overloaded{
                       [](const panel::Text& t) { draw_text(t); },
                       [&](const panel::QuitButton&) {
                           // Button is true only in the frame of the click, so the request is not
                           // repeated in later frames.
                           if (ImGui::Button("✕ Quit overlay")) requests.quit = true;
                       },
                       [](const panel::CopyButton& b) {
                           if (ImGui::Button("Copy command")) ImGui::SetClipboardText(b.command.c_str());
                       },
                       [](const panel::Separator&) { ImGui::Separator(); },
                       [](const panel::Space& s) { vertical_space(s.points); },
                       [](const panel::Spinner&) { draw_spinner(); },
                       [](const panel::StatRow& row) { draw_stat_row(row); },
                   },
                   item);
    }
    return requests;
}

}  // namespace tarv
