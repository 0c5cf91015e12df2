/*
 * Turns the frame's inputs into the strings the views print, keeping no state. A null feed or a
 * missing field yields a placeholder, not an error. header_title and feed_error_text also feed
 * drawn_texts, so the atlas is asked for the same characters that get drawn.
 */
#include "overlay/views/header_text.hpp"

#include <fmt/format.h>

namespace tarv {

KeyNames key_names(const KeyBinding& views, const KeyBinding& mode) {
    return KeyNames{key_binding_name(views), key_binding_name(mode)};
}

std::string mode_text(bool interactive) { return interactive ? "INTERACTIVE" : "click-through"; }

std::string server_text(const Feed* feed) {
    if (!feed) return "connecting…";
    return std::string(feed->server.string_field("name").value_or("—"));
}

std::string population_text(const Feed* feed) {
    if (!feed) return "—";
    const auto current = feed->server.string_field("current");
    const auto max = feed->server.string_field("max");
    // One missing half discards the other: a current of "12" without a max gives "—", not "12/".
    if (!current || !max) return "—";
    return fmt::format("{}/{}", *current, *max);
}

std::string header_title(const Feed* feed) {
    return fmt::format("\U0001F996 Tarv Overlay  ·  {}  ·  {} online", server_text(feed), population_text(feed));
}

StatusHeader status_header(bool interactive, const Feed* feed, const KeyNames& keys) {
    // With F1 and F2 bound, the interactive hint reads "[F1] hide  ·  [F2] INTERACTIVE".
    return StatusHeader{
        header_title(feed),
        fmt::format("[{}] hide  ·  [{}] {}", keys.views, keys.mode, mode_text(interactive)),
    };
}

std::string feed_error_text(std::string_view error) { return fmt::format("error: {}", error); }

std::string visibility_button_text(bool visible, const KeyNames& keys) {
    return fmt::format("{} [{}]", visible ? "Hide" : "Show", keys.views);
}

}  // namespace tarv
