#pragma once
// The views' fonts and text styles, built from the fonts embedded in the
// program.

struct ImFont;
struct ImFontAtlas;

namespace tarv {

// Adds the views' fonts to `atlas` and rasterises them, each at its size in
// points times `content_scale`, so text stays sharp when the shell draws in
// logical points on a scaled monitor. Needs no ImGui context, so the shell
// runs it on a thread of its own while the window opens; the atlas must
// become the context's before the first frame.
void build_view_fonts(ImFontAtlas& atlas, float content_scale);

// Sets the style colours the views rely on; needs the context.
void install_view_style();

// Both, into the current context's own atlas (tests and tools).
void install_view_fonts(float content_scale);

// Sizes in logical points.
inline constexpr float BODY_FONT_SIZE = 13.0f;
inline constexpr float MONO_FONT_SIZE = 13.0f;
inline constexpr float LABEL_FONT_SIZE = 11.0f;
inline constexpr float COMMAND_FONT_SIZE = 22.0f;
inline constexpr float HEADING_FONT_SIZE = 18.0f;

// The fonts of the current context; each is null until install_view_fonts
// ran, which ImGui reads as its default font.
struct ViewFonts {
    ImFont* body = nullptr;
    ImFont* mono = nullptr;
    ImFont* label = nullptr;
    ImFont* command = nullptr;
    ImFont* heading = nullptr;
    ImFont* italic = nullptr;
};
const ViewFonts& view_fonts();

}  // namespace tarv
