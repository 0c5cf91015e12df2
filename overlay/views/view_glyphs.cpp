/*
 * Decides when the fonts need rebuilding and builds them. update() looks at a snapshot before it
 * is drawn and passes its texts to `set_`, which remembers the characters wanted; when it returns
 * true, build() has to run for the fonts to gain them.
 */
#include "overlay/views/view_glyphs.hpp"

#include <cstdio>
#include <string_view>
#include <variant>
#include <vector>

#include "overlay/views/fonts.hpp"

namespace tarv {
namespace {

// States without such a text give an empty view, so two of the same kind compare equal. The view
// points into `state` and must not outlive it.
std::string_view state_text(const LinkState& state) {
    if (const auto* pairing = std::get_if<link_state::Pairing>(&state)) return pairing->command;
    if (const auto* problem = std::get_if<link_state::Problem>(&state)) return problem->message;
    return {};
}

}  // namespace

ViewGlyphs::ViewGlyphs(float content_scale)
    : set_(in_interface_glyphs, embedded_fonts_cover, glyph_budget(content_scale)), scale_(content_scale) {}

bool ViewGlyphs::update(const LinkSnapshot& snapshot) {
    // A new feed is a new pointer; the state's only texts from outside are
    // the link command and the problem message (the countdown changes every
    // second and brings nothing).
    if (seen_any_ && snapshot.feed == last_feed_ && snapshot.state.index() == last_state_.index() &&
        state_text(snapshot.state) == state_text(last_state_)) {
        return false;
    }
    seen_any_ = true;
    last_feed_ = snapshot.feed;
    last_state_ = snapshot.state;
    const std::vector<FaceText> texts = drawn_texts(snapshot.feed.get(), snapshot.state);
    const GlyphSet::Change change = set_.want(texts);
    report(change);
    return change.rebuild;
}

Status ViewGlyphs::build(ImFontAtlas& atlas, GlyphRanges& ranges, float content_scale) {
    // A new scale changes the glyph budget, and `set_` must be fitted to it before held() is read
    // below.
    if (content_scale != scale_) {
        scale_ = content_scale;
        report(set_.rebudget(glyph_budget(content_scale)));
    }
    return build_view_fonts_holding(atlas, ranges, content_scale, set_.held());
}

void ViewGlyphs::report(const GlyphSet::Change& change) const {
    if (!change.first_overflow) return;
    std::fprintf(stderr, "[fonts] the font atlas is full: %zu characters from the feed are drawn as ?\n",
                 change.left_out);
    std::fflush(stderr);
}

}  // namespace tarv
