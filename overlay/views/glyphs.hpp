#pragma once
// Which characters the font atlas must hold beyond the interface's own, and
// when it must be built again. Names, classes and server names come from
// players all over the world, so the atlas starts with what the interface
// prints and gains each face's characters from outside when a snapshot first
// brings them, within a bound. No ImGui here: the drawing side builds the
// atlas from what this decides.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/service/shared_link.hpp"
#include "overlay/views/panel_model.hpp"

namespace tarv {

// The views' faces: each is one font of the atlas at one size.
enum class Face : std::uint8_t { Body, Mono, Label, Command, Heading, Italic };
inline constexpr std::size_t FACE_COUNT = 6;

Face face_of(TextStyle style);

// No text is drawn longer than this many bytes: names, classes, server names
// and errors come from the feed, ImGui reserves vertices for a whole text at
// once, and past ~16 000 glyphs a window's 16-bit indices overflow.
inline constexpr std::size_t MAX_DRAWN_TEXT_BYTES = 1024;

// `s` as it is drawn: its start cut at a character with "…" when it is
// longer than MAX_DRAWN_TEXT_BYTES, and each control character (C0, DEL, C1)
// as "?" (kept in `storage` when either applies). ImGui would break a line
// at a newline or at U+0000, so a name could push the views apart.
std::string_view drawn_part(std::string_view s, std::string& storage);

struct FaceText {
    Face face;
    std::string text;
    bool operator==(const FaceText&) const = default;
};

// Every text the views draw from a snapshot that may hold characters from
// outside, with its face, the player's own name first. Texts the views draw
// whatever the snapshot (labels, buttons) are the interface's own.
std::vector<FaceText> drawn_texts(const Feed* feed, const LinkState& state);

// Whether a character from outside may be asked of the atlas at all. ImGui
// ends a list of character ranges at the first zero, so U+0000 in a list
// drops the face's every glyph; controls, surrogates and non-characters are
// never glyphs of their own and are drawn as "?".
bool may_enter_atlas(char32_t c);

// Per face, the code points held beyond the interface's own, ascending.
using FaceGlyphs = std::array<std::vector<char32_t>, FACE_COUNT>;

// What the atlas may spend on characters from outside: an estimate of each
// face's glyph cell (in atlas pixels at the window's scale) and the area all
// of them may take together.
struct GlyphBudget {
    std::array<double, FACE_COUNT> cell_area{};
    double max_area = 0.0;
};

class GlyphSet {
public:
    // `in_interface`: the face holds the character from the start.
    // `in_fonts`: an embedded font can draw it in that face; others are
    // drawn as "?" and never asked for.
    using Predicate = std::function<bool(Face, char32_t)>;
    GlyphSet(Predicate in_interface, Predicate in_fonts, GlyphBudget budget);

    struct Change {
        bool rebuild = false;  // `held` changed: build the atlas again
        // Characters asked for that did not fit; reported on the first
        // change that leaves any out.
        std::size_t left_out = 0;
        bool first_overflow = false;
    };

    // The characters the next frame draws. Adds them to what is held when
    // both fit the budget; otherwise starts again from these alone and
    // leaves out, last first, what still does not fit.
    Change want(std::span<const FaceText> texts);
    // A new scale changes the cells: keeps what is held, or as much of it as
    // fits, first come first kept.
    Change rebudget(GlyphBudget budget);

    const FaceGlyphs& held() const { return held_; }
    double held_area() const;

private:
    struct Wanted {
        Face face;
        char32_t code_point;
    };
    // `wanted` in order, as far as it fits; `left_out` counts the rest.
    Change take(const std::vector<Wanted>& wanted);

    Predicate in_interface_;
    Predicate in_fonts_;
    GlyphBudget budget_;
    FaceGlyphs held_;
    std::vector<Wanted> held_order_;  // in the order they were first taken
    bool overflowed_ = false;
};

}  // namespace tarv
