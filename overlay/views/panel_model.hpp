#pragma once
// The content of the "My Dino" window as a list of items, top to bottom,
// computed from the link state and the feed. The drawing layer only lays the
// items out, so every text, colour and bar width here is testable without a
// window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "overlay/service/shared_link.hpp"
#include "overlay/views/colors.hpp"

namespace tarv {

inline constexpr float STAT_ROW_WIDTH = 220.0f;
inline constexpr float STAT_BAR_WIDTH = 120.0f;
inline constexpr float STAT_BAR_HEIGHT = 12.0f;
inline constexpr float STAT_BAR_ROUNDING = 3.0f;

enum class TextStyle {
    Body,
    Weak,        // dimmed
    WeakItalic,  // dimmed and oblique
    Heading,
    Monospace,
    Command,  // the large monospace of the link command
};

namespace panel {
struct Text {
    std::string text;
    TextStyle style = TextStyle::Body;
    std::optional<Rgba> color;  // the style's own colour when absent
    bool operator==(const Text&) const = default;
};
struct QuitButton {
    bool operator==(const QuitButton&) const = default;
};
struct CopyButton {
    std::string command;
    bool operator==(const CopyButton&) const = default;
};
struct Separator {
    bool operator==(const Separator&) const = default;
};
struct Space {
    float points = 0.0f;
    bool operator==(const Space&) const = default;
};
struct Spinner {
    bool operator==(const Spinner&) const = default;
};
struct StatRow {
    std::string label;        // padded to 8 characters
    float fill_width = 0.0f;  // of STAT_BAR_WIDTH
    std::string value_text;
    Rgba color;
    bool operator==(const StatRow&) const = default;
};
}  // namespace panel

using PanelItem = std::variant<panel::Text, panel::QuitButton, panel::CopyButton, panel::Separator, panel::Space,
                               panel::Spinner, panel::StatRow>;

std::vector<PanelItem> player_panel_items(bool interactive, const LinkState& state, const Feed* feed);

// "{m}:{ss}" of the link code's remaining lifetime.
std::string countdown_text(std::uint64_t secs_left);
panel::StatRow stat_row(std::string_view label, std::optional<float> value, Rgba color);
std::string class_line(const Dino& dino);
std::string position_line(const Dino& dino);

}  // namespace tarv
