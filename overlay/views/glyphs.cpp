/*
 * Gathers the texts a snapshot puts on screen and decides which of their characters the font atlas
 * must hold beyond the interface's own. drawn_texts lists the texts with their faces, each
 * shortened and cleaned by drawn_part; GlyphSet::want decodes them and keeps the characters a font
 * can draw. What is held is stored twice, sorted per face in held_ and by arrival in held_order_,
 * and the two must change together. The budget is an area, so a character costs its face's cell.
 */
#include "overlay/views/glyphs.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "common/utf8.hpp"
#include "overlay/views/header_text.hpp"
#include "overlay/views/map_layout.hpp"

namespace tarv {

Face face_of(TextStyle style) {
    switch (style) {
        case TextStyle::WeakItalic: return Face::Italic;
        case TextStyle::Heading: return Face::Heading;
        case TextStyle::Monospace: return Face::Mono;
        case TextStyle::Command: return Face::Command;
        case TextStyle::Body:
        case TextStyle::Weak: break;
    }
    return Face::Body;
}

namespace {

// The length of the control character at `i` (C1 controls are two bytes in
// UTF-8), or 0.
std::size_t control_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return 1;
    // U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F: 0xC2 0x85 gives 2, while 0xC2 0xA9 is ©
    // and gives 0.
    if (b == 0xC2 && i + 1 < s.size()) {
        const auto next = static_cast<unsigned char>(s[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

bool has_controls(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (control_at(s, i) > 0) return true;
    }
    return false;
}

}  // namespace

// The result views either `s` or `storage`, so both must outlive its use; text that needs no
// change is not copied.
std::string_view drawn_part(std::string_view s, std::string& storage) {
    const bool long_text = s.size() > MAX_DRAWN_TEXT_BYTES;
    if (!long_text && !has_controls(s)) return s;
    // Cutting comes first, so only the excerpt is rewritten; a two-byte control shrinks to one
    // "?", so the result is never longer than the cut.
    const std::string cut = long_text ? text_excerpt(s, MAX_DRAWN_TEXT_BYTES) : std::string(s);
    storage.clear();
    for (std::size_t i = 0; i < cut.size();) {
        if (const std::size_t n = control_at(cut, i); n > 0) {
            storage += '?';
            i += n;
        } else {
            storage += cut[i++];
        }
    }
    return storage;
}

std::vector<FaceText> drawn_texts(const Feed* feed, const LinkState& state) {
    std::vector<FaceText> out;
    const auto add = [&](Face face, std::string_view text) {
        std::string storage;
        out.push_back({face, std::string(drawn_part(text, storage))});
    };
    // The panel holds the player's name, class line, the link command and
    // the problem message.
    for (const PanelItem& item : player_panel_items(false, state, feed)) {
        if (const auto* t = std::get_if<panel::Text>(&item)) add(face_of(t->style), t->text);
    }
    // Only the markers the map draws: the player first, then the nearest.
    const std::vector<MapMarker> markers = build_markers(feed);
    // Order is priority here: GlyphSet::take spends the budget from the front of the list, so the
    // other markers' names wait behind the player's and the header's.
    for (const MapMarker& m : markers) {
        if (m.is_me) add(Face::Label, m.dino.name.value_or("?"));
    }
    add(Face::Body, header_title(feed));
    if (feed && feed->error) add(Face::Body, feed_error_text(*feed->error));
    for (const MapMarker& m : markers) {
        if (!m.is_me) add(Face::Label, m.dino.name.value_or("?"));
    }
    return out;
}

bool may_enter_atlas(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;  // C0 and C1 controls, U+0000 among them
    if (c >= 0xD800 && c <= 0xDFFF) return false;            // surrogates
    if (c >= 0xFDD0 && c <= 0xFDEF) return false;            // non-characters
    if ((c & 0xFFFE) == 0xFFFE) return false;                // U+xFFFE and U+xFFFF of every plane
    return c <= 0x10FFFF;
}

GlyphSet::GlyphSet(Predicate in_interface, Predicate in_fonts, GlyphBudget budget)
    : in_interface_(std::move(in_interface)), in_fonts_(std::move(in_fonts)), budget_(budget) {}

double GlyphSet::held_area() const {
    double area = 0.0;
    for (std::size_t f = 0; f < FACE_COUNT; ++f) area += budget_.cell_area[f] * static_cast<double>(held_[f].size());
    return area;
}

GlyphSet::Change GlyphSet::want(std::span<const FaceText> texts) {
    // Each character once per face, in the order of the texts.
    std::vector<Wanted> wanted;
    std::vector<Wanted> fresh;  // not held yet
    std::set<std::pair<Face, char32_t>> seen;
    for (const FaceText& t : texts) {
        for (std::size_t i = 0; i < t.text.size();) {
            const auto at = utf8_code_point_at(t.text, i);
            // ImGui draws an invalid byte as U+FFFD, as the excerpt does.
            const char32_t c = at ? at->code_point : U'\uFFFD';
            i += at ? at->length : 1;
            // A character counts once per face, but again in another face, which needs a glyph of
            // its own size.
            if (!may_enter_atlas(c) || in_interface_(t.face, c) || !in_fonts_(t.face, c) ||
                !seen.insert({t.face, c}).second) {
                continue;
            }
            wanted.push_back({t.face, c});
            const auto& face = held_[static_cast<std::size_t>(t.face)];
            if (!std::binary_search(face.begin(), face.end(), c)) fresh.push_back({t.face, c});
        }
    }
    if (fresh.empty()) return {};

    std::vector<Wanted> all = held_order_;
    all.insert(all.end(), fresh.begin(), fresh.end());
    // With cells of 100 and a maximum of 1000, 8 held and 3 fresh characters need 1100, so take
    // starts over from `wanted` alone and drops held characters these texts no longer use.
    double area = 0.0;
    for (const Wanted& w : all) area += budget_.cell_area[static_cast<std::size_t>(w.face)];
    // What was held stays while there is room, so names that come and go do
    // not rebuild the atlas each time.
    if (area <= budget_.max_area) {
        held_order_ = std::move(all);
        for (const Wanted& w : fresh) {
            auto& face = held_[static_cast<std::size_t>(w.face)];
            const auto at = std::lower_bound(face.begin(), face.end(), w.code_point);
            if (at == face.end() || *at != w.code_point) face.insert(at, w.code_point);
        }
        return {true, 0, false};
    }
    return take(wanted);
}

GlyphSet::Change GlyphSet::rebudget(GlyphBudget budget) {
    budget_ = budget;
    // The result tells only whether the held characters changed; a new scale under which they
    // still fit reports no rebuild.
    if (held_area() <= budget_.max_area) return {};
    const std::vector<Wanted> order = held_order_;
    return take(order);
}

GlyphSet::Change GlyphSet::take(const std::vector<Wanted>& wanted) {
    FaceGlyphs kept;
    std::vector<Wanted> kept_order;
    double area = 0.0;
    std::size_t left_out = 0;
    for (const Wanted& w : wanted) {
        const double cell = budget_.cell_area[static_cast<std::size_t>(w.face)];
        // Skips this character but goes on, since a smaller cell may still fit: at 900 of 1000, a
        // cell of 200 is left out and a later one of 60 is kept.
        if (area + cell > budget_.max_area) {
            ++left_out;
            continue;
        }
        area += cell;
        kept_order.push_back(w);
        kept[static_cast<std::size_t>(w.face)].push_back(w.code_point);
    }
    for (auto& face : kept) std::sort(face.begin(), face.end());

    Change change;
    change.left_out = left_out;
    change.first_overflow = left_out > 0 && !overflowed_;
    overflowed_ = overflowed_ || left_out > 0;
    // Compared before held_ is replaced, and with both sides sorted, so order does not matter.
    // Texts that overflow the same way on each call keep the same characters and ask for no
    // further rebuild.
    change.rebuild = kept != held_;
    held_ = std::move(kept);
    held_order_ = std::move(kept_order);
    return change;
}

}  // namespace tarv
