#pragma once
// The character ranges of an atlas's fonts, as ImGui reads them: per font, a
// list of first and last code points ending in 0. ImGui keeps a pointer to
// each list and reads it again whenever it builds the atlas from its
// configuration, so whoever owns the atlas owns its ranges too (the shell's
// FontAtlases); the font builder only fills them.

#include <vector>

#include <imgui.h>

namespace tarv {

using GlyphRanges = std::vector<std::vector<ImWchar>>;

}  // namespace tarv
