#include "overlay/views/fonts.hpp"

#include <span>

#include <imgui.h>

#include "overlay/assets/assets.hpp"

namespace tarv {
namespace {

ViewFonts g_fonts;

// Latin-1 plus the typographic characters the views print: … — − ✕ (the
// middle dot and × are Latin-1 already).
constexpr ImWchar TEXT_RANGES[] = {
    0x0020, 0x00FF,  //
    0x2014, 0x2014,  // em dash
    0x2026, 0x2026,  // horizontal ellipsis
    0x2212, 0x2212,  // minus sign
    0x2715, 0x2715,  // multiplication x
    0,
};
constexpr ImWchar EMOJI_RANGES[] = {0x1F996, 0x1F996, 0};

ImFont* add_font(ImFontAtlas& atlas, std::span<const unsigned char> data, float points, float scale,
                 const ImWchar* ranges, bool merge = false) {
    ImFontConfig config;
    // The bytes are embedded in the program and live for the whole run.
    config.FontDataOwnedByAtlas = false;
    config.MergeMode = merge;
    config.OversampleH = 2;
    config.OversampleV = 1;
    return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()),
                                      points * scale, &config, ranges);
}

}  // namespace

void build_view_fonts(ImFontAtlas& atlas, float content_scale) {
    const float scale = content_scale > 0.0f ? content_scale : 1.0f;
    atlas.Clear();

    // The first font added is ImGui's default, so the body font goes first.
    g_fonts.body = add_font(atlas, assets::font_sans(), BODY_FONT_SIZE, scale, TEXT_RANGES);
    add_font(atlas, assets::font_emoji(), BODY_FONT_SIZE, scale, EMOJI_RANGES, true);
    g_fonts.mono = add_font(atlas, assets::font_mono(), MONO_FONT_SIZE, scale, TEXT_RANGES);
    g_fonts.label = add_font(atlas, assets::font_sans(), LABEL_FONT_SIZE, scale, TEXT_RANGES);
    g_fonts.command = add_font(atlas, assets::font_mono(), COMMAND_FONT_SIZE, scale, TEXT_RANGES);
    g_fonts.heading = add_font(atlas, assets::font_sans_bold(), HEADING_FONT_SIZE, scale, TEXT_RANGES);
    g_fonts.italic = add_font(atlas, assets::font_sans_oblique(), BODY_FONT_SIZE, scale, TEXT_RANGES);

    // Rasterise now, in the RGBA form the OpenGL renderer uploads, so the
    // first frame has nothing left to do.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
}

void install_view_style() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    // Dimmed text must stay readable over the translucent window fills.
    style.Colors[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.57f, 0.60f, 1.0f);
}

void install_view_fonts(float content_scale) {
    build_view_fonts(*ImGui::GetIO().Fonts, content_scale);
    install_view_style();
}

const ViewFonts& view_fonts() { return g_fonts; }

}  // namespace tarv
