#include "overlay/views/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

// ImGui compiles its stb_truetype privately; the views need only its
// character map lookup, to know which characters the fonts can draw.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>

#include "overlay/assets/assets.hpp"
#include "overlay/views/view_style.hpp"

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
constexpr char32_t DINOSAUR = 0x1F996;
constexpr ImWchar BODY_RANGES[] = {
    0x0020, 0x00FF, 0x2014, 0x2014, 0x2026, 0x2026, 0x2212, 0x2212, 0x2715, 0x2715, DINOSAUR, DINOSAUR, 0,
};

// Everything the atlas, the coverage check and the budget know of a face.
struct FaceRow {
    Face face;
    // Its own font; the merged ones (CJK, Unifont Upper) fill only what it
    // lacks.
    std::span<const unsigned char> (*font)();
    float size;                       // logical points
    const ImWchar* interface_ranges;  // held from the start
    // Unifont Upper is merged even without characters from outside: the
    // face's own characters include the dinosaur.
    bool emoji_from_start;
    ImFont* ViewFonts::*slot;
};

// One row per face, in the order of `Face`, which is the order the atlas adds
// them in; the first is ImGui's default font.
constexpr FaceRow FACES[] = {
    {Face::Body, assets::font_sans, 13.0f, BODY_RANGES, true, &ViewFonts::body},
    {Face::Mono, assets::font_mono, 13.0f, TEXT_RANGES, false, &ViewFonts::mono},
    {Face::Label, assets::font_sans, 11.0f, TEXT_RANGES, false, &ViewFonts::label},
    {Face::Command, assets::font_mono, 22.0f, TEXT_RANGES, false, &ViewFonts::command},
    {Face::Heading, assets::font_sans_bold, 18.0f, TEXT_RANGES, false, &ViewFonts::heading},
    {Face::Italic, assets::font_sans_oblique, 13.0f, TEXT_RANGES, false, &ViewFonts::italic},
};
static_assert(std::size(FACES) == FACE_COUNT, "one row per face");
constexpr bool rows_in_face_order() {
    for (std::size_t f = 0; f < FACE_COUNT; ++f) {
        if (FACES[f].face != static_cast<Face>(f)) return false;
    }
    return true;
}
static_assert(rows_in_face_order(), "FACES[f] describes face f");

const FaceRow& row_of(Face face) { return FACES[static_cast<std::size_t>(face)]; }

constexpr int OVERSAMPLE_H = 2;
constexpr int OVERSAMPLE_V = 1;
constexpr int GLYPH_PADDING = 1;  // ImFontAtlas::TexGlyphPadding

ImFont* add_font(ImFontAtlas& atlas, std::span<const unsigned char> data, float pixels, const ImWchar* ranges,
                 bool merge) {
    ImFontConfig config;
    config.MergeMode = merge;
    config.OversampleH = OVERSAMPLE_H;
    config.OversampleV = OVERSAMPLE_V;
    // The bytes are embedded in the program and live for the whole run. An
    // atlas that does not own its font data copies it (ImGui 1.86), which
    // cost each build a copy of every face's font, 5 MB for each face that
    // merges the CJK font; so the atlas takes the bytes as its own, without
    // a copy, and is told at once that it must not free them.
    config.FontDataOwnedByAtlas = true;
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()),
                                              pixels, &config, ranges);
    atlas.ConfigData.back().FontDataOwnedByAtlas = false;
    return font;
}

// An embedded font's character map.
class Cmap {
public:
    explicit Cmap(std::span<const unsigned char> file) {
        const int offset = stbtt_GetFontOffsetForIndex(file.data(), 0);
        ok_ = offset >= 0 && stbtt_InitFont(&info_, file.data(), offset) != 0;
    }
    bool has(char32_t c) const { return ok_ && stbtt_FindGlyphIndex(&info_, static_cast<int>(c)) != 0; }

private:
    stbtt_fontinfo info_{};
    bool ok_ = false;
};

// Each face's own font's map and those of the merged fonts, read once.
struct Cmaps {
    Cmaps() {
        own.reserve(FACE_COUNT);
        for (const FaceRow& row : FACES) own.emplace_back(row.font());
    }
    std::vector<Cmap> own;
    Cmap cjk{assets::font_cjk()};
    Cmap upper{assets::font_emoji()};
};

const Cmaps& cmaps() {
    static const Cmaps maps;
    return maps;
}

// The face's ranges: its interface ranges and the characters from outside,
// merged where they touch, ending in the zero ImGui stops at. ImGui's own
// range builder walks a bit for every code point there is (1.1 million) on
// each build; this walks only what is held. True when any character from
// outside is in.
bool face_ranges(const ImWchar* base, std::span<const char32_t> extra, std::vector<ImWchar>& out) {
    std::vector<std::pair<char32_t, char32_t>> spans;
    for (const ImWchar* r = base; r[0] != 0; r += 2) spans.emplace_back(r[0], r[1]);
    const std::size_t own = spans.size();
    for (const char32_t c : extra) {
        if (may_enter_atlas(c)) spans.emplace_back(c, c);
    }
    const bool any_extra = spans.size() > own;
    std::ranges::sort(spans);
    out.clear();
    for (const auto& [first, last] : spans) {
        if (!out.empty() && first <= static_cast<char32_t>(out.back()) + 1) {
            out.back() = std::max(out.back(), static_cast<ImWchar>(last));
            continue;
        }
        out.push_back(static_cast<ImWchar>(first));
        out.push_back(static_cast<ImWchar>(last));
    }
    out.push_back(0);
    return any_extra;
}

// A face whose every source font brought no glyph is never set up by ImGui:
// drawing with it dereferences its missing atlas. So a build is used only
// when every face is loaded and can draw the "?" that stands in for what it
// lacks.
Status check_built(const ImFontAtlas& atlas, const ViewFonts& fonts, const unsigned char* pixels) {
    if (pixels == nullptr || !atlas.IsBuilt()) return fail("the font atlas could not be built");
    for (const FaceRow& row : FACES) {
        const ImFont* font = fonts.*row.slot;
        if (font == nullptr || !font->IsLoaded() || font->FindGlyphNoFallback('?') == nullptr) {
            return fail(fmt::format("the font atlas came out without its {}-point face", row.size));
        }
    }
    return {};
}

}  // namespace

float face_size(Face face) { return row_of(face).size; }

ImFont* ViewFonts::of(Face face) const { return this->*row_of(face).slot; }

bool in_interface_glyphs(Face face, char32_t c) {
    for (const ImWchar* r = row_of(face).interface_ranges; r[0] != 0; r += 2) {
        if (c >= r[0] && c <= r[1]) return true;
    }
    return false;
}

bool embedded_fonts_cover(Face face, char32_t c) {
    const Cmaps& m = cmaps();
    return m.own[static_cast<std::size_t>(face)].has(c) || m.cjk.has(c) || m.upper.has(c);
}

GlyphBudget glyph_budget(float content_scale) {
    const float scale = content_scale > 0.0f ? content_scale : 1.0f;
    GlyphBudget budget;
    for (const FaceRow& row : FACES) {
        const double pixels = std::ceil(row.size * scale);
        const double width = pixels * OVERSAMPLE_H + GLYPH_PADDING + OVERSAMPLE_H - 1;
        const double height = pixels * OVERSAMPLE_V + GLYPH_PADDING + OVERSAMPLE_V - 1;
        budget.cell_area[static_cast<std::size_t>(row.face)] = width * height;
    }
    budget.max_area = EXTRA_GLYPH_AREA;
    return budget;
}

Status build_view_fonts(ImFontAtlas& atlas, GlyphRanges& ranges, float content_scale) {
    return build_view_fonts_holding(atlas, ranges, content_scale, FaceGlyphs{});
}

Status build_view_fonts_holding(ImFontAtlas& atlas, GlyphRanges& ranges, float content_scale, const FaceGlyphs& extra) {
    const float scale = content_scale > 0.0f ? content_scale : 1.0f;
    atlas.Clear();
    // Sized before any list is filled: the fonts keep pointers into them.
    ranges.assign(FACE_COUNT, {});

    ViewFonts built;
    for (const FaceRow& row : FACES) {
        const std::size_t f = static_cast<std::size_t>(row.face);
        const bool any_extra = face_ranges(row.interface_ranges, extra[f], ranges[f]);

        const float pixels = row.size * scale;
        ImFont* font = add_font(atlas, row.font(), pixels, ranges[f].data(), false);
        // A character no font holds, or one left out of a full atlas, is
        // drawn as "?" (ImGui would pick U+FFFD where the font has it).
        font->FallbackChar = '?';
        built.*row.slot = font;
        // Merged fonts fill only what the face's own font lacks; the CJK
        // font and the wider emoji font are read only when characters from
        // outside are asked for, so the first frame does not wait for them.
        if (any_extra) add_font(atlas, assets::font_cjk(), pixels, ranges[f].data(), true);
        if (row.emoji_from_start || any_extra) add_font(atlas, assets::font_emoji(), pixels, ranges[f].data(), true);
    }

    // Rasterise now, in the RGBA form the OpenGL renderer uploads, so the
    // first frame has nothing left to do.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (auto checked = check_built(atlas, built, pixels); !checked) return checked;
    g_fonts = built;
    return {};
}

Status install_view_fonts(GlyphRanges& ranges, float content_scale) {
    auto built = build_view_fonts(*ImGui::GetIO().Fonts, ranges, content_scale);
    install_view_style();
    return built;
}

const ViewFonts& view_fonts() { return g_fonts; }

}  // namespace tarv
