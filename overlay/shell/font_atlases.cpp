/*
 * Keeps two font atlases and exchanges their pointers once a build into the spare one has
 * succeeded, so a failed build never touches the atlas being drawn with.
 */
#include "overlay/shell/font_atlases.hpp"

#include <cstdio>
#include <utility>

#include <imgui.h>

namespace tarv {

FontAtlases::FontAtlases(std::unique_ptr<ImFontAtlas> built) : current_(std::move(built)) {}

FontAtlases::~FontAtlases() = default;

Status FontAtlases::rebuild(const FontBuilder& fonts, float content_scale) {
    if (!spare_) spare_ = std::make_unique<ImFontAtlas>();
    auto built = fonts(*spare_, content_scale);
    if (!built) {
        // Drops whatever the failed build left behind, so the next attempt starts empty.
        spare_->Clear();
        if (!failure_reported_) {
            std::fprintf(stderr, "[fonts] %s; the fonts stay as they were\n", built.error().c_str());
            std::fflush(stderr);
            failure_reported_ = true;
        }
        return built;
    }
    std::swap(current_, spare_);
    // Nothing draws with the old fonts any more; the next build reuses it.
    spare_->Clear();
    return {};
}

}  // namespace tarv
