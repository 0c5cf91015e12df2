// The views drawn into a real ImGui context without a window or renderer:
// every glyph they print must be in the font atlas, and a whole frame of
// every screen must leave ImGui's stacks balanced (ImGui asserts otherwise),
// and input must reach only the controls of the interactive mode.

#include <cmath>

#include <gtest/gtest.h>
#include <imgui.h>

#include "overlay/views/fonts.hpp"
#include "overlay/views/map_layout.hpp"
#include "overlay/views/views.hpp"
#include "tests/views/view_test_support.hpp"

namespace tarv {
namespace {

const KeyNames DEFAULT_KEYS{"F1", "Shift+F1"};

class HeadlessImGui : public ::testing::TestWithParam<float> {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(960, 680);
        io.DeltaTime = 1.0f / 4.0f;
        io.FontGlobalScale = 1.0f / GetParam();
        install_view_fonts(ranges_, GetParam());
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    GlyphRanges ranges_;  // the context's atlas reads them when it builds
};

TEST_P(HeadlessImGui, AtlasHoldsEveryGlyphTheViewsPrint) {
    const float scale = GetParam();
    const ViewFonts& fonts = view_fonts();
    ASSERT_TRUE(fonts.body && fonts.mono && fonts.label && fonts.command && fonts.heading && fonts.italic);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], fonts.body);  // the default font
    EXPECT_FLOAT_EQ(fonts.body->FontSize, 13.0f * scale);
    EXPECT_FLOAT_EQ(fonts.label->FontSize, 11.0f * scale);
    EXPECT_FLOAT_EQ(fonts.command->FontSize, 22.0f * scale);

    const ImWchar typographic[] = {0x2026, 0x00B7, 0x2014, 0x2212, 0x00D7, 0x2715};
    for (ImFont* font : {fonts.body, fonts.mono, fonts.label, fonts.heading, fonts.italic}) {
        // The lookup without fallback returns null for a missing glyph; the usual one would return
        // a substitute and hide the gap.
        for (char c = ' '; c <= '~'; ++c) EXPECT_TRUE(font->FindGlyphNoFallback(static_cast<ImWchar>(c))) << c;
        for (ImWchar c : typographic) EXPECT_TRUE(font->FindGlyphNoFallback(c)) << std::hex << c;
    }
    // The dinosaur in the title lies above U+FFFF, so it is found only if ImWchar is wider than 16
    // bits.
    const ImFontGlyph* dino = fonts.body->FindGlyphNoFallback(0x1F996);
    ASSERT_TRUE(dino);
    EXPECT_TRUE(dino->Visible);
    EXPECT_GT(dino->AdvanceX, 0.0f);
}

TEST_P(HeadlessImGui, EveryScreenDrawsAFullFrame) {
    const Feed sample = sample_feed();
    Feed with_error = sample;
    with_error.error = "rate limited";
    const LinkState states[] = {link_state::Connecting{}, link_state::Pairing{"!overlay ABCD", 125}, link_state::Live{},
                                link_state::Mock{}, link_state::Problem{"HTTP 500"}};
    float zoom = 2.0f;
    bool follow_me = true;
    for (const bool interactive : {true, false}) {
        for (const LinkState& state : states) {
            for (const std::optional<Feed>& feed : {std::optional<Feed>{}, std::optional<Feed>{with_error}}) {
                ImGui::NewFrame();
                ImGui::Begin("##background");
                EXPECT_FALSE(draw_windowed_bar(true, DEFAULT_KEYS).quit);
                ImGui::End();
                draw_status_header(interactive, feed_or_null(feed), DEFAULT_KEYS);
                ImGui::Begin("My Dino");
                EXPECT_FALSE(draw_player_panel(interactive, state, feed_or_null(feed)).quit);
                ImGui::End();
                ImGui::SetNextWindowSize(ImVec2(360, 360));
                ImGui::Begin("Map");
                draw_map_view(interactive, zoom, follow_me, MapPicture{1, 8192, 8192}, feed_or_null(feed));
                ImGui::End();
                if (feed && feed->error) draw_feed_error(*feed->error);
                ImGui::Render();
                EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
            }
        }
    }
    // Nothing was clicked or scrolled.
    EXPECT_FLOAT_EQ(zoom, 2.0f);
    EXPECT_TRUE(follow_me);
}

// Names and messages come from outside and can be megabytes long; ImGui
// reserves room for a whole text at once, and past ~16 000 glyphs its 16-bit
// indices overflow (an assertion, or a frame of hundreds of megabytes).
TEST_P(HeadlessImGui, OutsideTextOfAnyLengthDrawsABoundedFrame) {
    // Each visible glyph takes four vertices, so a single one of these texts drawn whole would
    // need over four million.
    const std::string huge(1u << 20, 'W');
    Feed feed = sample_feed();
    feed.error = huge;
    feed.me->name = huge;
    feed.me->cls = huge;
    feed.party.at(0).name = huge;
    float zoom = 2.0f;
    bool follow_me = true;
    // The live state draws the long name and class in the panel, the problem state the long
    // message.
    for (const LinkState& state : {LinkState{link_state::Live{}}, LinkState{link_state::Problem{huge}}}) {
        ImGui::NewFrame();
        ImGui::Begin("My Dino");
        draw_player_panel(false, state, &feed);
        ImGui::End();
        ImGui::Begin("Map");
        draw_map_view(false, zoom, follow_me, MapPicture{1, 8192, 8192}, &feed);
        ImGui::End();
        draw_feed_error(*feed.error);
        ImGui::Render();
        // The total over all draw lists stays below what one 16-bit index can reach, a stricter
        // bound than each list needs.
        EXPECT_LT(ImGui::GetDrawData()->TotalVtxCount, 65536);
    }
}

// A dinosaur the feed puts far outside the world must not reach the draw
// lists: ImGui rounds text positions through int, which a coordinate past
// 2^31 overflows (undefined; found by the views fuzzer).
TEST_P(HeadlessImGui, PositionsFarOutsideTheWorldStayOutOfTheFrame) {
    Feed feed = sample_feed();
    feed.party.at(0).x = 1e35f;
    feed.party.at(0).y = -3.4e38f;
    feed.me->x = -1e30f;
    float zoom = 2.0f;
    for (bool follow_me : {true, false}) {
        // The second frame of a window is the first that draws its content.
        for (int frame = 0; frame < 2; ++frame) {
            ImGui::NewFrame();
            ImGui::SetNextWindowSize(ImVec2(360, 360));
            ImGui::Begin("Map");
            draw_map_view(false, zoom, follow_me, MapPicture{1, 8192, 8192}, &feed);
            ImGui::End();
            ImGui::Render();
        }
        const ImDrawData* drawn = ImGui::GetDrawData();
        ASSERT_GT(drawn->TotalVtxCount, 0);
        for (int i = 0; i < drawn->CmdListsCount; ++i) {
            for (const ImDrawVert& v : drawn->CmdLists[i]->VtxBuffer) {
                ASSERT_LE(std::abs(v.pos.x), 1e6f);
                ASSERT_LE(std::abs(v.pos.y), 1e6f);
            }
        }
    }
}

TEST_P(HeadlessImGui, WheelAndQuitReachOnlyInteractiveViews) {
    const Feed sample = sample_feed();
    const Feed* feed = &sample;
    float zoom = 2.0f;
    bool follow_me = true;
    bool quit = false;
    // The panel's first item sits at the corner of a window without title
    // or padding; the map fills a window at (400, 0).
    const auto frame = [&](bool interactive, ImVec2 mouse, float wheel, bool button) {
        ImGuiIO& io = ImGui::GetIO();
        // Input has to be in place before NewFrame, which reads it for the frame that follows.
        io.MousePos = mouse;
        io.MouseWheel = wheel;
        io.MouseDown[0] = button;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 250));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("My Dino", nullptr, ImGuiWindowFlags_NoTitleBar);
        // Begin has already taken the padding, so popping it here keeps it from the map window and
        // leaves the style stack balanced.
        ImGui::PopStyleVar();
        // The call stands before the "or" so that the panel is drawn in each frame, even once quit
        // is set.
        quit = draw_player_panel(interactive, link_state::Mock{}, feed).quit || quit;
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(400, 0));
        ImGui::SetNextWindowSize(ImVec2(360, 360));
        ImGui::Begin("Map");
        draw_map_view(interactive, zoom, follow_me, MapPicture{1, 8192, 8192}, feed);
        ImGui::End();
        ImGui::Render();
    };
    const ImVec2 on_map(580, 250), on_quit(4, 4), elsewhere(900, 600);

    // ImGui finds the window under the pointer among those of earlier frames, so one frame without
    // the wheel has to create them first.
    frame(false, on_map, 0, false);
    frame(false, on_map, 1, false);
    EXPECT_FLOAT_EQ(zoom, 2.0f) << "click-through";
    frame(true, elsewhere, 1, false);
    EXPECT_FLOAT_EQ(zoom, 2.0f) << "pointer off the map";
    frame(true, on_map, 1, false);
    // One notch counts as 50 points, so the zoom goes from 2 to 2 × exp(50 / 240), about 2.46.
    EXPECT_NEAR(zoom, 2.0f * std::exp(WHEEL_POINTS_PER_LINE / WHEEL_ZOOM_SCALE), 1e-5) << "one notch in";

    // A button reacts when the mouse is released over it, so a click takes two frames: one
    // pressed, one released. The same click is repeated below with only the mode changed.
    frame(false, on_quit, 0, true);
    frame(false, on_quit, 0, false);
    EXPECT_FALSE(quit) << "no quit button in click-through mode";
    frame(true, on_quit, 0, true);
    frame(true, on_quit, 0, false);
    EXPECT_TRUE(quit);
}

// Runs each test at scale 1 and again at scale 2.
INSTANTIATE_TEST_SUITE_P(ContentScale, HeadlessImGui, ::testing::Values(1.0f, 2.0f));

}  // namespace
}  // namespace tarv
