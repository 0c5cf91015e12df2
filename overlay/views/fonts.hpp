#pragma once
// The views' fonts and text styles, built from the fonts embedded in the
// program: DejaVu for the faces, WenQuanYi Micro Hei for Chinese, Japanese
// and Korean, Unifont Upper for the dinosaur emoji and the planes above.

#include <memory>

#include "common/result.hpp"

#include "overlay/service/shared_link.hpp"
#include "overlay/views/glyphs.hpp"

struct ImFont;
struct ImFontAtlas;

namespace tarv {

// Adds the views' fonts to `atlas` with the interface's own characters and
// rasterises them, each at its size in points times `content_scale`, so text
// stays sharp when the shell draws in logical points on a scaled monitor.
// Needs no ImGui context, so the shell runs it on a thread of its own while
// the window opens; the atlas must become the context's before the first
// frame. The views draw with the new fonts (view_fonts) only when the build
// succeeded; a failed atlas must not be used, and the one built before
// stays the views'.
Status build_view_fonts(ImFontAtlas& atlas, float content_scale);

// The same, each face also holding `extra` (characters from outside), which
// the faces' fonts, WenQuanYi Micro Hei or Unifont Upper draw, the first
// that has the character.
Status build_view_fonts_holding(ImFontAtlas& atlas, float content_scale, const FaceGlyphs& extra);

// Sets the style colours the views rely on; needs the context.
void install_view_style();

// Both, into the current context's own atlas (tests and tools).
Status install_view_fonts(float content_scale);

// Sizes in logical points.
inline constexpr float BODY_FONT_SIZE = 13.0f;
inline constexpr float MONO_FONT_SIZE = 13.0f;
inline constexpr float LABEL_FONT_SIZE = 11.0f;
inline constexpr float COMMAND_FONT_SIZE = 22.0f;
inline constexpr float HEADING_FONT_SIZE = 18.0f;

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

// The fonts of the running program: which characters from outside they hold
// and their build. Console line when the budget first leaves characters out:
// "[fonts] the font atlas is full: {n} characters from the feed are drawn as ?".
class ViewGlyphs {
public:
    explicit ViewGlyphs(float content_scale);

    // True when the snapshot brings characters that the fonts must gain
    // before it is drawn. Its texts are read only when its feed or the text
    // of its state differs from the last snapshot's.
    bool update(const LinkSnapshot& snapshot);
    // Builds the fonts with what is held, at `content_scale` (a new scale
    // changes what fits).
    Status build(ImFontAtlas& atlas, float content_scale);

    const GlyphSet& glyphs() const { return set_; }

private:
    void report(const GlyphSet::Change& change) const;

    GlyphSet set_;
    float scale_;
    bool seen_any_ = false;
    std::shared_ptr<const Feed> last_feed_;  // kept, so a new feed never shares its address
    LinkState last_state_;
};

}  // namespace tarv
