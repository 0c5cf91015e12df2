#pragma once
// The views' fonts, built from the fonts embedded in the program: DejaVu for
// the faces, WenQuanYi Micro Hei for Chinese, Japanese and Korean, Unifont
// Upper for the dinosaur emoji and the planes above.

#include "common/result.hpp"

#include "overlay/views/glyph_ranges.hpp"
#include "overlay/views/glyphs.hpp"

struct ImFont;
struct ImFontAtlas;

namespace tarv {

// Adds the views' fonts to `atlas` with the interface's own characters and
// rasterises them, each at its size in points times `content_scale`, so text
// stays sharp when the shell draws in logical points on a scaled monitor.
// The fonts' character ranges go into `ranges`, which must live as long as
// the atlas. Needs no ImGui context, so the shell runs it on a thread of its
// own while the window opens; the atlas must become the context's before the
// first frame. The views draw with the new fonts (view_fonts) only when the
// build succeeded; a failed atlas must not be used, and the one built before
// stays the views'.
Status build_view_fonts(ImFontAtlas& atlas, GlyphRanges& ranges, float content_scale);

// The same, each face also holding `extra` (characters from outside), which
// the faces' fonts, WenQuanYi Micro Hei or Unifont Upper draw, the first
// that has the character.
Status build_view_fonts_holding(ImFontAtlas& atlas, GlyphRanges& ranges, float content_scale, const FaceGlyphs& extra);

// The fonts and the style (view_style.hpp) into the current context's own
// atlas (tests and tools); `ranges` must outlive the context.
Status install_view_fonts(GlyphRanges& ranges, float content_scale);

// The face's size in logical points.
float face_size(Face face);

// The fonts of the current context; each is null until install_view_fonts
// ran, which ImGui reads as its default font.
struct ViewFonts {
    ImFont* body = nullptr;
    ImFont* mono = nullptr;
    ImFont* label = nullptr;
    ImFont* command = nullptr;
    ImFont* heading = nullptr;
    ImFont* italic = nullptr;

    ImFont* of(Face face) const;
};
const ViewFonts& view_fonts();

// The face holds the character from the start.
bool in_interface_glyphs(Face face, char32_t c);
// One of the face's embedded fonts can draw the character.
bool embedded_fonts_cover(Face face, char32_t c);

// Characters from outside may take this much of the atlas, on top of the
// interface's own: with them, the atlas stays within 2048 x 2048 pixels
// (16 MiB as the RGBA texture ImGui's renderer uploads) up to scale 2.
inline constexpr double EXTRA_GLYPH_AREA = 1024.0 * 1024.0;
// Each face's glyph cell estimated from its size at `content_scale` (a
// square of the size, oversampled and padded as the atlas does).
GlyphBudget glyph_budget(float content_scale);

}  // namespace tarv
