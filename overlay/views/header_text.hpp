#pragma once
// The texts of the status header, the feed-error line and the windowed-mode
// bar, derived from the frame's inputs.

#include <optional>
#include <string>
#include <string_view>

#include "common/key_binding.hpp"
#include "overlay/service/wire.hpp"

namespace tarv {

inline constexpr float HEADER_POS[2] = {12.0f, 12.0f};
inline constexpr float HEADER_MARGIN = 8.0f;
inline constexpr float HEADER_ROUNDING = 6.0f;
inline constexpr float HEADER_MIN_CONTENT_WIDTH = 270.0f;
inline constexpr float FEED_ERROR_POS[2] = {12.0f, 460.0f};

inline constexpr std::string_view WINDOWED_LABEL = "windowed/debug mode";
inline constexpr std::string_view WINDOWED_HINT = "·  set OVERLAY_TRANSPARENT=1 for the real click-through overlay  ·";

// The bound keys as the texts name them ("F1", "Shift+F1").
struct KeyNames {
    std::string views;  // shows and hides the views
    std::string mode;   // switches between click-through and interactive
    bool operator==(const KeyNames&) const = default;
};
KeyNames key_names(const KeyBinding& views, const KeyBinding& mode);

std::string mode_text(bool interactive);
// The server's "name" when it is a JSON string; "connecting…" before the
// first feed.
std::string server_text(const Feed* feed);
// "{current}/{max}" when both are JSON strings, used as sent.
std::string population_text(const Feed* feed);

struct StatusHeader {
    std::string title;  // gold
    std::string hint;
};
StatusHeader status_header(bool interactive, const Feed* feed, const KeyNames& keys);
// The header's first line alone: what the fonts must hold for a feed.
std::string header_title(const Feed* feed);

std::string feed_error_text(std::string_view error);
std::string visibility_button_text(bool visible, const KeyNames& keys);

}  // namespace tarv
