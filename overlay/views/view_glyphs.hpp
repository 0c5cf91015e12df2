#pragma once
// The fonts of the running program: which characters from outside they hold,
// and their build for the shell. Console line when the budget first leaves
// characters out: "[fonts] the font atlas is full: {n} characters from the
// feed are drawn as ?".

#include <memory>

#include "common/result.hpp"

#include "overlay/service/shared_link.hpp"
#include "overlay/views/glyph_ranges.hpp"
#include "overlay/views/glyphs.hpp"

struct ImFontAtlas;

namespace tarv {

class ViewGlyphs {
public:
    explicit ViewGlyphs(float content_scale);

    // True when the snapshot brings characters that the fonts must gain
    // before it is drawn. Its texts are read only when its feed or the text
    // of its state differs from the last snapshot's.
    bool update(const LinkSnapshot& snapshot);
    // Builds the fonts with what is held, at `content_scale` (a new scale
    // changes what fits); `ranges` belong to `atlas` (build_view_fonts).
    Status build(ImFontAtlas& atlas, GlyphRanges& ranges, float content_scale);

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
