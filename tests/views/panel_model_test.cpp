/*
 * Checks the player panel as a list of items, before anything is drawn. The link state picks the
 * screen, the feed fills it on the mock and live screens, and the interactive flag adds the
 * buttons. Lists are compared whole, so order, spacing, style and colour count as much as the
 * words. The later tests take the small formatting functions behind those items one at a time.
 */
#include "overlay/views/panel_model.hpp"

#include <gtest/gtest.h>

#include "tests/views/view_test_support.hpp"

namespace tarv {
namespace {

using panel::Text;

// A colour left out stays absent in the item, which differs from giving the default colour
// explicitly.
Text text(std::string s, TextStyle style = TextStyle::Body, std::optional<Rgba> color = std::nullopt) {
    return Text{std::move(s), style, color};
}

TEST(PlayerPanel, MockScreenWithTheSampleFeed) {
    // A bar is 120 points wide at 100%, so 0.98 fills 117.6. Stat labels are padded with spaces to
    // eight characters. Apart from the first line this is the same screen that a live link shows.
    const std::vector<PanelItem> expected = {
        text("Mock data", TextStyle::WeakItalic),
        text("Mossback", TextStyle::Heading, WHITE),
        text("Tyrannosaurus  ·  Male", TextStyle::Body,
             species_color(std::optional<std::string_view>("Tyrannosaurus"))),
        panel::Space{6},
        panel::StatRow{"Growth  ", 0.98f * 120, "98%", ACCENT_GOLD},
        panel::StatRow{"Health  ", 120, "100%", {214, 92, 92}},
        panel::StatRow{"Stamina ", 0.82f * 120, "82%", {96, 178, 222}},
        panel::StatRow{"Hunger  ", 0.71f * 120, "71%", {196, 160, 96}},
        panel::StatRow{"Thirst  ", 0.64f * 120, "64%", {96, 196, 168}},
        panel::Space{6},
        panel::Separator{},
        text("X -259410   Y 25563   Z 29595", TextStyle::Monospace),
    };
    const Feed sample = sample_feed();
    EXPECT_EQ(player_panel_items(false, link_state::Mock{}, &sample), expected);
}

TEST(PlayerPanel, PairingScreenButtonsOnlyWhenInteractive) {
    const link_state::Pairing pairing{"!overlay K7QX-42", 125};
    const std::vector<PanelItem> body = {
        text("Link your overlay", TextStyle::Heading),
        text("Type this once in The Tarv chat:"),
        panel::Space{6},
        text("!overlay K7QX-42", TextStyle::Command, ACCENT_GOLD),
        panel::Space{4},
        text("Waiting for the game…  2:05"),
        text("It will connect automatically.", TextStyle::Weak),
    };
    EXPECT_EQ(player_panel_items(false, pairing, nullptr), body);

    std::vector<PanelItem> interactive = body;
    // The copy button goes in first, while index 4 is still the place right after the command.
    // Adding the two items at the front beforehand would shift that place to 6.
    interactive.insert(interactive.begin() + 4, panel::CopyButton{"!overlay K7QX-42"});
    interactive.insert(interactive.begin(), {panel::QuitButton{}, panel::Separator{}});
    EXPECT_EQ(player_panel_items(true, pairing, nullptr), interactive);
}

TEST(PlayerPanel, OtherScreens) {
    const std::vector<PanelItem> not_spawned = {panel::Space{8},
                                                text("Linked, but not spawned. Spawn a dino to see your stats.")};
    EXPECT_EQ(player_panel_items(false, link_state::Live{}, nullptr), not_spawned);
    // A party without a player counts as not spawned, just like no feed at all.
    const Feed party_only = must_read_feed(R"({"ok": true, "party": [{}]})");
    EXPECT_EQ(player_panel_items(false, link_state::Live{}, &party_only), not_spawned);
    const Feed sample = sample_feed();

    // The sample feed is passed here and to the problem screen to show that neither lets its stats
    // through.
    const std::vector<PanelItem> connecting = {panel::QuitButton{}, panel::Separator{}, panel::Spinner{},
                                               text("Connecting to the Korvex service…")};
    EXPECT_EQ(player_panel_items(true, link_state::Connecting{}, &sample), connecting);

    const std::vector<PanelItem> problem = {text("Connection problem", TextStyle::Body, ERROR_RED),
                                            text("HTTP 500: upstream down"), text("Retrying automatically…")};
    EXPECT_EQ(player_panel_items(false, link_state::Problem{"HTTP 500: upstream down"}, &sample), problem);
}

TEST(PlayerPanel, SparseDinoFallsBackToPlaceholders) {
    const Feed sparse = must_read_feed(R"({"me": {"gender": "Male", "x": 1, "y": 2, "health": 0.5}})");
    const auto items = player_panel_items(false, link_state::Live{}, &sparse);
    // One item fewer than the mock screen, which has an extra first line; missing values are
    // replaced and do not shorten the list.
    ASSERT_EQ(items.size(), 11u);
    EXPECT_EQ(items[0], PanelItem(text("?", TextStyle::Heading, WHITE)));
    EXPECT_EQ(items[1], PanelItem(text("—  ·  Male", TextStyle::Body, species_color(std::optional<std::string>{}))));
    EXPECT_EQ(items[3], PanelItem(panel::StatRow{"Growth  ", 0, "—", ACCENT_GOLD}));
    // x and y are known, but the line needs all three coordinates and shows no part of them alone.
    EXPECT_EQ(items[10], PanelItem(text("position: —")));
}

// Minutes are not carried into hours, so 3600 seconds read 60:00, and seconds always take two
// digits: 61 is 1:01.
TEST(PlayerPanel, Countdown) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {125, "2:05"}, {59, "0:59"}, {3600, "60:00"}, {0, "0:00"}, {61, "1:01"},
    };
    for (const auto& [secs, expected] : cases) EXPECT_EQ(countdown_text(secs), expected) << secs;
}

TEST(PlayerPanel, StatRows) {
    struct Case {
        std::optional<float> value;
        float fill;
        const char* text;
    };
    // Only the bar is held between 0 and 120 points; the text keeps the real value, so 1.5 fills
    // 120 and reads 150%. An absent value and zero have the same empty bar and differ in the text.
    const Case cases[] = {
        {0.5f, 60, "50%"}, {1.5f, 120, "150%"}, {-0.2f, 0, "-20%"}, {std::nullopt, 0, "—"}, {0.0f, 0, "0%"},
    };
    for (const Case& c : cases) {
        const panel::StatRow row = stat_row("Stamina", c.value, STAMINA_COLOR);
        EXPECT_EQ(row.label, "Stamina ");
        EXPECT_FLOAT_EQ(row.fill_width, c.fill) << c.text;
        EXPECT_EQ(row.value_text, c.text);
    }
}

TEST(PlayerPanel, ClassAndPositionLines) {
    Dino d;
    EXPECT_EQ(class_line(d), "—  ·  —");
    d.cls = "Tyrannosaurus";
    d.gender = "Female";
    EXPECT_EQ(class_line(d), "Tyrannosaurus  ·  Female");

    d.x = -12.7f;
    d.y = 1234.6f;
    EXPECT_EQ(position_line(d), "position: —");  // z absent, though the map still marks it
    d.z = 1e6f;
    // Coordinates are rounded to the nearest whole number, not cut, and a million is written out
    // without an exponent.
    EXPECT_EQ(position_line(d), "X -13   Y 1235   Z 1000000");
}

}  // namespace
}  // namespace tarv
