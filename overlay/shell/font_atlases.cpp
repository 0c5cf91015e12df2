#include "overlay/shell/font_atlases.hpp"

#include <cstdio>
#include <utility>

#include <imgui.h>

namespace tarv {
namespace {

// Nothing draws with it any more; its ranges go with its fonts.
void empty(RangedAtlas& atlas) {
    atlas.atlas->Clear();
    atlas.ranges.clear();
}

}  // namespace

FontAtlases::FontAtlases(RangedAtlas built) : current_(std::move(built)) {}

FontAtlases::~FontAtlases() = default;

Status FontAtlases::rebuild(const FontBuilder& fonts, float content_scale) {
    auto built = spare_.build(fonts, content_scale);
    if (!built) {
        empty(spare_);
        if (!failure_reported_) {
            std::fprintf(stderr, "[fonts] %s; the fonts stay as they were\n", built.error().c_str());
            std::fflush(stderr);
            failure_reported_ = true;
        }
        return built;
    }
    std::swap(current_, spare_);
    // The next build reuses it.
    empty(spare_);
    return {};
}

}  // namespace tarv
