#pragma once
// The font atlas the GUI context draws with, and a second one that the next
// build goes into, each with the character ranges of its fonts. The views'
// fonts change only with a build that succeeded: a build that fails (a face
// that came out empty, an atlas that could not be packed) leaves the atlas in
// use as it was. No GL here, so tests and the fuzzer drive the same code as
// the shell.

#include <functional>
#include <memory>

#include "common/result.hpp"
#include "overlay/views/glyph_ranges.hpp"

namespace tarv {

// Fills a font atlas for a content scale, keeping its fonts' character
// ranges in `ranges`. A failure means the atlas must not be drawn with.
using FontBuilder = std::function<Status(ImFontAtlas& atlas, GlyphRanges& ranges, float content_scale)>;

// An atlas and the ranges ImGui reads whenever it builds the atlas from its
// configuration: they live and go together.
struct RangedAtlas {
    std::unique_ptr<ImFontAtlas> atlas = std::make_unique<ImFontAtlas>();
    GlyphRanges ranges;

    Status build(const FontBuilder& fonts, float content_scale) { return fonts(*atlas, ranges, content_scale); }
};

class FontAtlases {
public:
    explicit FontAtlases(RangedAtlas built);
    ~FontAtlases();
    FontAtlases(const FontAtlases&) = delete;
    FontAtlases& operator=(const FontAtlases&) = delete;

    ImFontAtlas& current() { return *current_.atlas; }

    // Builds into the spare atlas; when that succeeds it becomes the current
    // one (the caller points the context at it and uploads its texture) and
    // the old one is emptied. The first failure is reported once on standard
    // error: "[fonts] {why}; the fonts stay as they were".
    Status rebuild(const FontBuilder& fonts, float content_scale);

private:
    RangedAtlas current_;
    RangedAtlas spare_;
    bool failure_reported_ = false;
};

}  // namespace tarv
