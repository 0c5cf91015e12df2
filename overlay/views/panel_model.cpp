/*
 * Turns the link state and the feed into the ordered items of the player's panel, with no drawing
 * involved. player_panel_items picks the items for the current link state, and both the live and
 * the mock state share add_dino_section for the stats. The small formatters below it treat absent
 * values as a dash, so an incomplete feed still gives a full set of rows.
 */
#include "common/overloaded.hpp"
#include "overlay/views/panel_model.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tarv {
namespace {

using panel::Text;

Text label(std::string text, TextStyle style = TextStyle::Body, std::optional<Rgba> color = std::nullopt) {
    return Text{std::move(text), style, color};
}

// A missing feed and a feed without the player's own dinosaur give the same hint. In the other
// case each field is optional by itself and gets its own placeholder.
void add_dino_section(std::vector<PanelItem>& items, const Feed* feed) {
    if (!feed || !feed->me) {
        items.push_back(panel::Space{8.0f});
        items.push_back(label("Linked, but not spawned. Spawn a dino to see your stats."));
        return;
    }
    const Dino& me = *feed->me;
    items.push_back(label(me.name.value_or("?"), TextStyle::Heading, WHITE));
    items.push_back(label(class_line(me), TextStyle::Body, species_color(me.cls)));
    items.push_back(panel::Space{6.0f});
    items.push_back(stat_row("Growth", me.growth, ACCENT_GOLD));
    items.push_back(stat_row("Health", me.health, HEALTH_COLOR));
    items.push_back(stat_row("Stamina", me.stamina, STAMINA_COLOR));
    items.push_back(stat_row("Hunger", me.hunger, HUNGER_COLOR));
    items.push_back(stat_row("Thirst", me.thirst, THIRST_COLOR));
    items.push_back(panel::Space{6.0f});
    items.push_back(panel::Separator{});
    // This is the same test that position_line makes, so the monospaced style goes with the
    // numbers and the body style with the dash. A dinosaur with x and y but no z counts as not
    // placed.
    const bool placed = me.x && me.y && me.z;
    items.push_back(label(position_line(me), placed ? TextStyle::Monospace : TextStyle::Body));
}

}  // namespace

std::vector<PanelItem> player_panel_items(bool interactive, const LinkState& state, const Feed* feed) {
    std::vector<PanelItem> items;
    if (interactive) {
        items.push_back(panel::QuitButton{});
        items.push_back(panel::Separator{});
    }
    // Each link state has its own handler and there is no catch-all, so a state added to the
    // variant does not compile until it is handled here.
    std::visit(
        Overloaded{
            [&](const link_state::Connecting&) {
                items.push_back(panel::Spinner{});
                items.push_back(label("Connecting to the Korvex service…"));
            },
            [&](const link_state::Pairing& pairing) {
                items.push_back(label("Link your overlay", TextStyle::Heading));
                items.push_back(label("Type this once in The Tarv chat:"));
                items.push_back(panel::Space{6.0f});
                items.push_back(label(pairing.command, TextStyle::Command, ACCENT_GOLD));
                if (interactive) items.push_back(panel::CopyButton{pairing.command});
                items.push_back(panel::Space{4.0f});
                items.push_back(label(fmt::format("Waiting for the game…  {}", countdown_text(pairing.secs_left))));
                items.push_back(label("It will connect automatically.", TextStyle::Weak));
            },
            [&](const link_state::Live&) { add_dino_section(items, feed); },
            [&](const link_state::Mock&) {
                items.push_back(label("Mock data", TextStyle::WeakItalic));
                add_dino_section(items, feed);
            },
            [&](const link_state::Problem& problem) {
                items.push_back(label("Connection problem", TextStyle::Body, ERROR_RED));
                items.push_back(label(problem.message));
                items.push_back(label("Retrying automatically…"));
            },
        },
        state);
    return items;
}

// The minutes are not split into hours: 125 seconds give "2:05" and 3600 give "60:00".
std::string countdown_text(std::uint64_t secs_left) { return fmt::format("{}:{:02}", secs_left / 60, secs_left % 60); }

// The bar is clamped to its track but the text is not: 0.5 gives a width of 60 and "50%", while
// 1.2 gives the full 120 and "120%". An absent value has an empty bar like zero, but shows a dash
// instead of "0%".
panel::StatRow stat_row(std::string_view label, std::optional<float> value, Rgba color) {
    panel::StatRow row;
    // The padding makes the bars start in one column when the label is drawn in a monospaced font.
    // A label longer than 8 characters is not cut.
    row.label = fmt::format("{:<8}", label);
    const float f = value ? std::clamp(*value, 0.0f, 1.0f) : 0.0f;
    row.fill_width = f * STAT_BAR_WIDTH;
    row.value_text = value ? fmt::format("{:.0f}%", *value * 100.0f) : "—";
    row.color = color;
    return row;
}

std::string class_line(const Dino& dino) {
    return fmt::format("{}  ·  {}", dino.cls.value_or("—"), dino.gender.value_or("—"));
}

// One missing coordinate drops the whole position, so a partial one is never shown.
std::string position_line(const Dino& dino) {
    if (!dino.x || !dino.y || !dino.z) return "position: —";
    return fmt::format("X {:.0f}   Y {:.0f}   Z {:.0f}", *dino.x, *dino.y, *dino.z);
}

}  // namespace tarv
