/*
 * Follows the map from feed to screen: build_markers() picks the dinosaurs that have a place,
 * layout_map() chooses the view centre, the part of the map texture to show and the screen point
 * of each marker, and place_labels() then finds room for the names. World coordinates run from
 * -WORLD_HALF_EXTENT to WORLD_HALF_EXTENT on both axes and correspond to 0 to 1 in the texture.
 * Marker order matters, since labels and their sizes are matched to markers by index. The zoom
 * helpers are checked apart from this, as plain arithmetic on a number.
 */
#include "overlay/views/map_layout.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "tests/views/view_test_support.hpp"

namespace tarv {
namespace {

Dino at(std::optional<std::string> name, std::optional<float> x, std::optional<float> y,
        std::optional<std::string> cls = {}) {
    Dino d;
    d.name = std::move(name);
    d.x = x;
    d.y = y;
    d.cls = std::move(cls);
    return d;
}

MapLayout must_layout(const Canvas& canvas, float zoom, bool follow_me, const std::optional<Feed>& feed) {
    auto layout = layout_map(canvas, zoom, follow_me, build_markers(feed_or_null(feed)));
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one. After a failure the caller goes on with an
    // empty layout.
    EXPECT_TRUE(layout);
    return layout.value_or(MapLayout{});
}

// Where a world point lies in the picture drawn on the canvas: the inverse of
// the texture rectangle, so a marker placed there sits on its spot of the map.
Point picture_point(const MapLayout& l, const Canvas& c, double x, double y) {
    const double u = (x + WORLD_HALF_EXTENT) / WORLD_EXTENT;
    const double v = (y + WORLD_HALF_EXTENT) / WORLD_EXTENT;
    // Stretches the visible texture rectangle over the canvas. It uses only that rectangle, not
    // the layout's centre or scale, so it is an independent check on the marker positions.
    return {static_cast<float>(c.min.x + (u - l.uv_min.x) / (l.uv_max.x - l.uv_min.x) * c.width),
            static_cast<float>(c.min.y + (v - l.uv_min.y) / (l.uv_max.y - l.uv_min.y) * c.height)};
}

TEST(MapLayout, WorkedFrameCentresThePlayerAndPlacesTheParty) {
    const Canvas canvas{{0, 0}, 344, 300};
    const MapLayout l = must_layout(canvas, 2.0f, true, sample_feed());

    // World units per canvas point: at zoom 2, half of the 3386.67 at zoom 1. Half the 344-point
    // width is then 172 × 1693.33 = 291,253.3 world units.
    EXPECT_NEAR(l.scale, 1693.33, 0.01);
    EXPECT_NEAR(l.half_w, 291253.3, 0.1);
    EXPECT_NEAR(l.half_h, 254000.0, 0.1);
    EXPECT_NEAR(l.uv_min.x, 0.04834, 1e-5);
    EXPECT_NEAR(l.uv_min.y, 0.31263, 1e-5);
    EXPECT_NEAR(l.uv_max.x, 0.52612, 1e-5);
    EXPECT_NEAR(l.uv_max.y, 0.72930, 1e-5);
    EXPECT_FALSE(l.show_spawn_hint);

    ASSERT_EQ(l.markers.size(), 2u);
    const PlacedMarker& me = l.markers[0];
    EXPECT_NEAR(me.pos.x, 172.0f, 1e-3);
    EXPECT_NEAR(me.pos.y, 150.0f, 1e-3);
    EXPECT_TRUE(me.ring);
    EXPECT_EQ(me.dot, ACCENT_GOLD);
    EXPECT_EQ(me.label, "Mossback");

    const PlacedMarker& mate = l.markers[1];
    EXPECT_NEAR(mate.pos.x - me.pos.x, -0.056, 0.002);
    EXPECT_NEAR(mate.pos.y - me.pos.y, -0.044, 0.002);
    EXPECT_FALSE(mate.ring);
    EXPECT_EQ(mate.dot, species_color(std::optional<std::string_view>("Tyrannosaurus")));
    EXPECT_EQ(mate.label, "aQuietHeron");
}

TEST(MapLayout, CappedAxisStretchesTheWholeMapAndMarkersFollowIt) {
    // At zoom 1 a 400-point width would show more than the world, so that
    // axis is capped while the other keeps the uncapped scale.
    const Canvas canvas{{10, 20}, 400, 300};
    const MapLayout l = must_layout(canvas, 1.0f, true, sample_feed());

    // The 400 points would need 400 × 3386.67 = 1,354,667 world units, more than the map has, so
    // the half-width stops at the world's and the centre goes to 0 although the player is
    // followed.
    EXPECT_DOUBLE_EQ(l.half_w, WORLD_HALF_EXTENT);
    EXPECT_NEAR(l.half_h, 508000.0, 0.1);
    EXPECT_DOUBLE_EQ(l.center_x, 0.0);
    EXPECT_FLOAT_EQ(l.uv_min.x, 0.0f);
    EXPECT_FLOAT_EQ(l.uv_max.x, 1.0f);
    for (const PlacedMarker& m : l.markers) EXPECT_GE(m.pos.x, canvas.min.x);

    const Point spot = picture_point(l, canvas, -259410.484375, 25563.271484375);
    ASSERT_FALSE(l.markers.empty());
    EXPECT_NEAR(l.markers[0].pos.x, spot.x, 1e-3);
    EXPECT_NEAR(l.markers[0].pos.y, spot.y, 1e-3);
    // The player is 0.28723 of the way across the texture, which lands at 124.9. The uncapped
    // scale would put the marker near 133.4, about 8.5 points off its spot in the picture.
    EXPECT_NEAR(l.markers[0].pos.x, 10 + 0.28723 * 400, 0.01);
}

TEST(MapLayout, WithoutMarkersTheViewShowsTheWorldCentreAndTheHint) {
    const Canvas canvas{{0, 0}, 344, 300};
    // An x without a y is not a position, so this feed must give the same view as no feed at all.
    const Feed without_me = must_read_feed(R"({"ok": true, "me": {"name": "a", "x": 5}})");
    for (const std::optional<Feed>& feed : {std::optional<Feed>{}, std::optional<Feed>{without_me}}) {
        const MapLayout l = must_layout(canvas, 1.0f, true, feed);
        EXPECT_TRUE(l.show_spawn_hint);
        EXPECT_TRUE(l.markers.empty());
        EXPECT_NEAR(l.scale, 3386.67, 0.01);
        EXPECT_NEAR(2 * l.half_w, 1165013.0, 1.0);
        EXPECT_NEAR(2 * l.half_h, 1016000.0, 1.0);
        EXPECT_DOUBLE_EQ(l.center_x, 0.0);
        EXPECT_DOUBLE_EQ(l.center_y, 0.0);
        EXPECT_NEAR(l.uv_min.x + l.uv_max.x, 1.0, 1e-6);
    }
}

TEST(MapLayout, CentreChoice) {
    const Canvas canvas{{0, 0}, 200, 100};
    struct Case {
        const char* what;
        bool follow_me;
        std::optional<Dino> me;
        std::vector<Dino> party;
        double cx, cy;
    };
    // Half the visible width at zoom 4, which is how far the centre must stay from the map's edge:
    // a player at 609,000 is followed only up to WORLD_HALF_EXTENT - hw.
    const double hw = 200 * (WORLD_EXTENT / (4 * VIEW_POINTS_AT_ZOOM_1)) / 2;
    // The middle of the group is (1000 + 9000) / 2 = 5000 and (-2000 + 4000) / 2 = 1000. In the
    // last row me lacks y and p lacks x, which leaves q alone to set the centre.
    const Case cases[] = {
        {"follows me", true, at("me", 1000, -2000), {at("p", 90000, 90000)}, 1000, -2000},
        {"no me: world origin, not the party", true, std::nullopt, {at("p", 90000, 90000)}, 0, 0},
        {"bounding-box middle", false, at("me", 1000, -2000), {at("p", 9000, 4000)}, 5000, 1000},
        {"one marker is the middle", false, std::nullopt, {at("p", 9000, 4000)}, 9000, 4000},
        {"clamped at the map edge", true, at("me", 609000, 0), {}, WORLD_HALF_EXTENT - hw, 0},
        {"half-present do not count", false, at("me", 1000, {}), {at("p", {}, 7), at("q", 3000, 3000)}, 3000, 3000},
    };
    for (const Case& c : cases) {
        Feed feed;
        feed.me = c.me;
        feed.party = c.party;
        const MapLayout l = must_layout(canvas, 4.0f, c.follow_me, feed);
        EXPECT_NEAR(l.center_x, c.cx, 0.01) << c.what;
        EXPECT_NEAR(l.center_y, c.cy, 0.01) << c.what;
    }
}

TEST(MapLayout, MarkersKeepFeedOrderAndDropHalfPresentPositions) {
    Feed feed;
    feed.me = at("me", 1, std::nullopt);
    // "b" lacks x and me lacks y, which leaves three markers. The last two tell absent from empty:
    // an absent name is shown as "?" and an empty one stays empty, while an empty class gets
    // NO_SPECIES_COLOR and an absent class is hashed.
    feed.party = {at("a", 1, 2), at("b", std::nullopt, 2), at(std::nullopt, 3, 4, ""), at("", 5, 6)};
    const auto markers = build_markers(&feed);
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_EQ(markers[0].dino.name, "a");
    EXPECT_FALSE(markers[0].is_me);

    const MapLayout l = must_layout({{0, 0}, 100, 100}, 2.0f, false, feed);
    ASSERT_EQ(l.markers.size(), 3u);
    EXPECT_EQ(l.markers[1].label, "?");
    EXPECT_EQ(l.markers[1].dot, NO_SPECIES_COLOR);
    EXPECT_EQ(l.markers[2].label, "");
    EXPECT_EQ(l.markers[2].dot, species_color(std::optional<std::string_view>{}));
}

// The feed may put a dinosaur anywhere a JSON number reaches; the world's
// own corners stay on the map at every zoom.
TEST(MapLayout, MarkersFarOutsideTheWorldAreLeftOut) {
    constexpr float FLOAT_MAX = std::numeric_limits<float>::max();
    const float corner = static_cast<float>(WORLD_HALF_EXTENT);
    // Being off the canvas is no reason to drop a marker: one at 1.5 times the world's half extent
    // is still kept. Positions vastly farther out are dropped, before they turn into huge screen
    // coordinates.
    const struct {
        const char* name;
        float zoom;
        bool follow_me;
        std::vector<Dino> party;
        std::vector<std::string> kept;
    } cases[] = {
        {"the world's corners, zoomed in on me",
         ZOOM_MAX,
         true,
         {at("nw", -corner, -corner), at("se", corner, corner)},
         {"me", "nw", "se"}},
        {"just past the world", ZOOM_MAX, true, {at("out", corner * 1.5f, 0)}, {"me", "out"}},
        {"far past it, each axis and sign",
         ZOOM_MAX,
         true,
         {at("x", 1e35f, 0), at("-x", -1e35f, 0), at("y", 0, 1e35f), at("-y", 0, -FLOAT_MAX), at("ok", 10, 10)},
         {"me", "ok"}},
        {"the largest float, centred on the group", ZOOM_MIN, false, {at("max", FLOAT_MAX, FLOAT_MAX)}, {"me"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Feed feed;
        feed.me = at("me", 0, 0);
        feed.party = c.party;
        const MapLayout l = must_layout({{10, 20}, 360, 300}, c.zoom, c.follow_me, feed);
        std::vector<std::string> kept;
        for (const PlacedMarker& m : l.markers) {
            kept.push_back(m.label);
            EXPECT_LE(std::abs(m.pos.x), 1e6f);
            EXPECT_LE(std::abs(m.pos.y), 1e6f);
        }
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(MapLayout, PastTheLimitThePlayerAndTheNearestStayInFeedOrder) {
    // Distances from (0, 0): far 100, b 3, c 5, tie1 and tie2 4.
    const std::vector<Dino> party = {at("far", 100, 0), at("b", 3, 0),     at("unplaced", std::nullopt, 1),
                                     at("c", 0, 5),     at("tie1", 0, -4), at("tie2", -4, 0)};
    struct Case {
        const char* what;
        std::optional<Dino> me;
        std::size_t limit;
        std::vector<std::string> names;  // "me" is the player's marker
    };
    // The limit counts the player. With 4, three places are left for the members at 3, 4 and 4,
    // and c at 5 is out; with 3, tie1 wins over tie2 by coming first. Without a placed player
    // there is nothing to measure from, so the first placed members are taken.
    const Case cases[] = {
        {"under the limit: everyone placed", at("me", 0, 0), 10, {"me", "far", "b", "c", "tie1", "tie2"}},
        {"nearest kept, feed order", at("me", 0, 0), 4, {"me", "b", "tie1", "tie2"}},
        {"a tie goes to the earlier member", at("me", 0, 0), 3, {"me", "b", "tie1"}},
        {"the player alone", at("me", 0, 0), 1, {"me"}},
        {"no room at all", at("me", 0, 0), 0, {}},
        {"no player: the first in feed order", std::nullopt, 3, {"far", "b", "c"}},
        {"an unplaced player leaves all the room", at("me", 0, std::nullopt), 2, {"far", "b"}},
    };
    for (const Case& c : cases) {
        Feed feed;
        feed.me = c.me;
        feed.party = party;
        std::vector<std::string> names;
        for (const MapMarker& m : build_markers(&feed, c.limit)) names.push_back(m.is_me ? "me" : *m.dino.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(MapLayout, AHundredThousandMembersGiveTheBoundedNearestSet) {
    Feed feed;
    feed.me = at("me", 0, 0);
    // Member i stands at distance |50,000 - i|: the nearest are around 50,000.
    for (int i = 0; i < 100'000; ++i) feed.party.push_back(at(std::to_string(i), static_cast<float>(i - 50'000), 0));
    const auto markers = build_markers(&feed);
    ASSERT_EQ(markers.size(), MAX_MAP_MARKERS);
    EXPECT_TRUE(markers[0].is_me);
    for (std::size_t k = 1; k < markers.size(); ++k) {
        const int i = std::stoi(*markers[k].dino.name);
        // With 64 markers, 63 places remain after the player: member 50,000 and 31 on either side,
        // so 32 leaves one to spare.
        EXPECT_LE(std::abs(i - 50'000), 32) << i;
        // The comparison starts at the second member because marker 0 is the player, and std::stoi
        // would throw on the name "me".
        if (k > 1) {
            EXPECT_LT(std::stoi(*markers[k - 1].dino.name), i) << "not in feed order";
        }
    }
}

TEST(MapLayout, CanvasWithoutAreaHasNoLayout) {
    EXPECT_FALSE(layout_map({{0, 0}, 0, 100}, 2.0f, true, {}));
    EXPECT_FALSE(layout_map({{0, 0}, 100, -1}, 2.0f, true, {}));
}

TEST(MarkerLabels, CrowdedLabelsMoveOrAreLeftOutAndThePlayersStays) {
    const auto marker = [](float x, float y, bool me = false) {
        PlacedMarker m;
        m.pos = {x, y};
        m.ring = me;
        m.label = "x";
        return m;
    };
    // For a marker at (100, 100) and an offset of 8, this label goes right to x = 108 or left to
    // 100 - 8 - 40 = 52, both at y = 100 - 6.5. Above it is at y = 100 - 8 - 13 = 79 and below at
    // 108, both centred at x = 100 - 20 = 80.
    const LabelSize word{40, 13};
    struct Case {
        const char* what;
        std::vector<PlacedMarker> markers;
        std::vector<LabelSize> sizes;
        std::vector<std::optional<Point>> expected;
    };
    const std::vector<Case> cases = {
        {"apart: each at its usual place",
         {marker(100, 100, true), marker(100, 200)},
         {word, word},
         {Point{108, 93.5f}, Point{108, 193.5f}}},
        {"on one spot: right, left, above, below, then left out",
         {marker(100, 100, true), marker(100, 100), marker(100, 100), marker(100, 100), marker(100, 100)},
         {word, word, word, word, word},
         {Point{108, 93.5f}, Point{52, 93.5f}, Point{80, 79}, Point{80, 108}, std::nullopt}},
        {"the player's label wins even when the player comes last",
         {marker(100, 100), marker(102, 101, true)},
         {word, word},
         {Point{52, 93.5f}, Point{110, 94.5f}}},
        {"an empty label takes its place and blocks nothing",
         {marker(100, 100, true), marker(100, 100), marker(100, 100)},
         {word, LabelSize{0, 13}, word},
         {Point{108, 93.5f}, Point{108, 93.5f}, Point{52, 93.5f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The player's label is placed first whatever its index, but the results stay in marker
        // order. In the third row it covers x from 110 to 150, which the other label would cross
        // at 108, so that one goes left to 52.
        EXPECT_EQ(place_labels(c.markers, c.sizes), c.expected);
    }
}

TEST(MarkerLabels, NoTwoLabelsOfACrowdOverlap) {
    // 64 markers in a 120-point square, labels of several lengths.
    std::vector<PlacedMarker> markers;
    std::vector<LabelSize> sizes;
    // A fixed seed gives the same crowd on each run. Unsigned arithmetic wraps by definition, and
    // the upper 24 bits over 2^24 give a float in [0, 1) without rounding.
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    for (int i = 0; i < 64; ++i) {
        PlacedMarker m;
        m.pos = {100 + 120 * next(), 100 + 120 * next()};
        // The player sits inside the list, so its label cannot win its usual place merely by
        // coming first.
        m.ring = i == 17;
        markers.push_back(m);
        sizes.push_back({10 + 60 * next(), 13});
    }
    const auto placed = place_labels(markers, sizes);
    ASSERT_EQ(placed.size(), markers.size());
    ASSERT_TRUE(placed[17]);
    EXPECT_EQ(*placed[17], (Point{markers[17].pos.x + MARKER_LABEL_OFFSET, markers[17].pos.y - 6.5f}));
    int shown = 0;
    for (std::size_t a = 0; a < placed.size(); ++a) {
        if (!placed[a]) continue;
        ++shown;
        for (std::size_t b = a + 1; b < placed.size(); ++b) {
            if (!placed[b]) continue;
            // Labels that only touch count as apart, hence <=: one that ends at x = 150 and one
            // that starts there do not overlap.
            const bool apart =
                placed[a]->x + sizes[a].width <= placed[b]->x || placed[b]->x + sizes[b].width <= placed[a]->x ||
                placed[a]->y + sizes[a].height <= placed[b]->y || placed[b]->y + sizes[b].height <= placed[a]->y;
            EXPECT_TRUE(apart) << a << " and " << b;
        }
    }
    // Crowded, so some are left out, but not all.
    EXPECT_GT(shown, 10);
    EXPECT_LT(shown, 64);
}

TEST(Zoom, ButtonSequences) {
    enum Press { Minus, Plus, Reset };
    struct Case {
        float start;
        std::vector<Press> presses;
        std::vector<float> expected;
    };
    // The buttons multiply or divide by 1.25 and hold the result between 1 and 16: the fourth
    // Minus gives 1.024 / 1.25 = 0.819, which becomes 1.0. The zoom carries over from press to
    // press.
    const Case cases[] = {
        {2.0f, {Minus, Minus, Minus, Minus, Minus}, {1.6f, 1.28f, 1.024f, 1.0f, 1.0f}},
        {2.0f, {Plus, Plus}, {2.5f, 3.125f}},
        {12.0f, {Plus, Plus, Minus}, {15.0f, 16.0f, 12.8f}},
        {5.0f, {Reset, Plus}, {1.0f, 1.25f}},
    };
    for (const Case& c : cases) {
        float zoom = c.start;
        for (std::size_t i = 0; i < c.presses.size(); ++i) {
            switch (c.presses[i]) {
                case Minus: zoom = zoom_out(zoom); break;
                case Plus: zoom = zoom_in(zoom); break;
                case Reset: zoom = zoom_reset(); break;
            }
            EXPECT_FLOAT_EQ(zoom, c.expected[i]) << "from " << c.start << ", press " << i;
        }
    }
}

TEST(Zoom, Wheel) {
    EXPECT_FLOAT_EQ(wheel_zoom(2.0f, 0.0f), 2.0f);
    EXPECT_FLOAT_EQ(wheel_zoom(2.0f, 1e-8f), 2.0f);
    // The wheel factor is e^(points / 240), so 240 points zoom in by e. The 2400-point turns below
    // would be a factor of e^10 either way and end at the limits.
    EXPECT_NEAR(wheel_zoom(2.0f, 240.0f), 2.0f * std::exp(1.0f), 1e-5);
    EXPECT_NEAR(wheel_zoom(2.0f, -WHEEL_POINTS_PER_LINE), 2.0f * std::exp(-50.0f / 240.0f), 1e-5);
    EXPECT_FLOAT_EQ(wheel_zoom(8.0f, 2400.0f), ZOOM_MAX);
    EXPECT_FLOAT_EQ(wheel_zoom(2.0f, -2400.0f), ZOOM_MIN);
}

TEST(Zoom, LabelHasOneDecimalAndTheTimesSign) {
    EXPECT_EQ(zoom_text(2.0f), "2.0×");
    EXPECT_EQ(zoom_text(1.024f), "1.0×");
    EXPECT_EQ(zoom_text(16.0f), "16.0×");
}

}  // namespace
}  // namespace tarv
