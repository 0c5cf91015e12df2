#include "overlay/views/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

// ImGui compiles its stb_truetype privately; the views need only its
// character map lookup, to know which characters the fonts can draw.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>

#include "overlay/assets/assets.hpp"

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

constexpr int OVERSAMPLE_H = 2;
constexpr int OVERSAMPLE_V = 1;
constexpr int GLYPH_PADDING = 1;  // ImFontAtlas::TexGlyphPadding

std::span<const unsigned char> face_font(Face face) {
    switch (face) {
        case Face::Mono:
        case Face::Command: return assets::font_mono();
        case Face::Heading: return assets::font_sans_bold();
        case Face::Italic: return assets::font_sans_oblique();
        case Face::Body:
        case Face::Label: break;
    }
    return assets::font_sans();
}

// The order in which the atlas adds the faces; the first is ImGui's default.
constexpr Face FACE_ORDER[FACE_COUNT] = {Face::Body,    Face::Mono,    Face::Label,
                                         Face::Command, Face::Heading, Face::Italic};

ImFont** font_slot(ViewFonts& fonts, Face face) {
    switch (face) {
        case Face::Body: return &fonts.body;
        case Face::Mono: return &fonts.mono;
        case Face::Label: return &fonts.label;
        case Face::Command: return &fonts.command;
        case Face::Heading: return &fonts.heading;
        case Face::Italic: return &fonts.italic;
    }
    return &fonts.body;
}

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

// ImGui reads a font's ranges again whenever the atlas is built anew from its
// configuration, so they live as long as the atlas: one set per atlas,
// replaced when that atlas is built again.
using FaceRanges = std::array<ImVector<ImWchar>, FACE_COUNT>;
std::mutex g_ranges_mutex;
std::map<const ImFontAtlas*, FaceRanges> g_ranges;

// The character maps of the embedded fonts, read once.
enum FontFile { SANS, BOLD, OBLIQUE, MONO, CJK, UPPER, FONT_FILES };

class Cmaps {
public:
    Cmaps() {
        const std::span<const unsigned char> files[FONT_FILES] = {assets::font_sans(),         assets::font_sans_bold(),
                                                                  assets::font_sans_oblique(), assets::font_mono(),
                                                                  assets::font_cjk(),          assets::font_emoji()};
        for (int f = 0; f < FONT_FILES; ++f) {
            const int offset = stbtt_GetFontOffsetForIndex(files[f].data(), 0);
            ok_[f] = offset >= 0 && stbtt_InitFont(&info_[f], files[f].data(), offset) != 0;
        }
    }
    bool has(FontFile f, char32_t c) const {
        return ok_[f] && stbtt_FindGlyphIndex(&info_[f], static_cast<int>(c)) != 0;
    }

private:
    stbtt_fontinfo info_[FONT_FILES]{};
    bool ok_[FONT_FILES]{};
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
bool face_ranges(const ImWchar* base, std::span<const char32_t> extra, ImVector<ImWchar>& out) {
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

}  // namespace

float face_size(Face face) {
    switch (face) {
        case Face::Mono: return MONO_FONT_SIZE;
        case Face::Label: return LABEL_FONT_SIZE;
        case Face::Command: return COMMAND_FONT_SIZE;
        case Face::Heading: return HEADING_FONT_SIZE;
        case Face::Body:
        case Face::Italic: break;
    }
    return BODY_FONT_SIZE;
}

ImFont* ViewFonts::of(Face face) const {
    switch (face) {
        case Face::Mono: return mono;
        case Face::Label: return label;
        case Face::Command: return command;
        case Face::Heading: return heading;
        case Face::Italic: return italic;
        case Face::Body: break;
    }
    return body;
}

bool in_interface_glyphs(Face face, char32_t c) {
    if (face == Face::Body && c == DINOSAUR) return true;
    for (const ImWchar* r = TEXT_RANGES; r[0] != 0; r += 2) {
        if (c >= r[0] && c <= r[1]) return true;
    }
    return false;
}

bool embedded_fonts_cover(Face face, char32_t c) {
    const Cmaps& m = cmaps();
    FontFile own = SANS;
    switch (face) {
        case Face::Mono:
        case Face::Command: own = MONO; break;
        case Face::Heading: own = BOLD; break;
        case Face::Italic: own = OBLIQUE; break;
        case Face::Body:
        case Face::Label: break;
    }
    return m.has(own, c) || m.has(CJK, c) || m.has(UPPER, c);
}

GlyphBudget glyph_budget(float content_scale) {
    const float scale = content_scale > 0.0f ? content_scale : 1.0f;
    GlyphBudget budget;
    for (const Face face : FACE_ORDER) {
        const double pixels = std::ceil(face_size(face) * scale);
        const double width = pixels * OVERSAMPLE_H + GLYPH_PADDING + OVERSAMPLE_H - 1;
        const double height = pixels * OVERSAMPLE_V + GLYPH_PADDING + OVERSAMPLE_V - 1;
        budget.cell_area[static_cast<std::size_t>(face)] = width * height;
    }
    budget.max_area = EXTRA_GLYPH_AREA;
    return budget;
}

Status build_view_fonts(ImFontAtlas& atlas, float content_scale) {
    return build_view_fonts_holding(atlas, content_scale, FaceGlyphs{});
}

namespace {

// A face whose every source font brought no glyph is never set up by ImGui:
// drawing with it dereferences its missing atlas. So a build is used only
// when every face is loaded and can draw the "?" that stands in for what it
// lacks.
Status check_built(const ImFontAtlas& atlas, const ViewFonts& fonts, const unsigned char* pixels) {
    if (pixels == nullptr || !atlas.IsBuilt()) return fail("the font atlas could not be built");
    for (const Face face : FACE_ORDER) {
        const ImFont* font = fonts.of(face);
        if (font == nullptr || !font->IsLoaded() || font->FindGlyphNoFallback('?') == nullptr) {
            return fail(fmt::format("the font atlas came out without its {}-point face", face_size(face)));
        }
    }
    return {};
}

}  // namespace

Status build_view_fonts_holding(ImFontAtlas& atlas, float content_scale, const FaceGlyphs& extra) {
    const float scale = content_scale > 0.0f ? content_scale : 1.0f;
    atlas.Clear();

    ViewFonts built;
    std::lock_guard lock(g_ranges_mutex);
    FaceRanges& ranges = g_ranges[&atlas];
    for (const Face face : FACE_ORDER) {
        const std::size_t f = static_cast<std::size_t>(face);
        const ImWchar* base = face == Face::Body ? BODY_RANGES : TEXT_RANGES;
        const bool any_extra = face_ranges(base, extra[f], ranges[f]);

        const float pixels = face_size(face) * scale;
        ImFont* font = add_font(atlas, face_font(face), pixels, ranges[f].Data, false);
        // A character no font holds, or one left out of a full atlas, is
        // drawn as "?" (ImGui would pick U+FFFD where the font has it).
        font->FallbackChar = '?';
        *font_slot(built, face) = font;
        // Merged fonts fill only what the face's own font lacks; the CJK
        // font and the wider emoji font are read only when characters from
        // outside are asked for, so the first frame does not wait for them.
        if (any_extra) add_font(atlas, assets::font_cjk(), pixels, ranges[f].Data, true);
        if (face == Face::Body || any_extra) add_font(atlas, assets::font_emoji(), pixels, ranges[f].Data, true);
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

void install_view_style() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    // Dimmed text must stay readable over the translucent window fills.
    style.Colors[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.57f, 0.60f, 1.0f);
}

Status install_view_fonts(float content_scale) {
    auto built = build_view_fonts(*ImGui::GetIO().Fonts, content_scale);
    install_view_style();
    return built;
}

const ViewFonts& view_fonts() { return g_fonts; }

namespace {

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

Status ViewGlyphs::build(ImFontAtlas& atlas, float content_scale) {
    if (content_scale != scale_) {
        scale_ = content_scale;
        report(set_.rebudget(glyph_budget(content_scale)));
    }
    return build_view_fonts_holding(atlas, content_scale, set_.held());
}

void ViewGlyphs::report(const GlyphSet::Change& change) const {
    if (!change.first_overflow) return;
    std::fprintf(stderr, "[fonts] the font atlas is full: %zu characters from the feed are drawn as ?\n",
                 change.left_out);
    std::fflush(stderr);
}

}  // namespace tarv
