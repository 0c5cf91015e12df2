/*
 * Runs headless ImGui frames and checks the rectangles that drawn_regions computes from the
 * finished draw data. One test drives the whole app and compares the result with ImGui's own
 * window positions; the other draws a single image under a chosen clip and framebuffer scale, and
 * expects exact rectangles. Both read the draw data after ImGui::Render, since it belongs to the
 * context and lasts only until the next frame begins.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "frame_fixture.hpp"
#include "overlay/service/wire.hpp"
#include "overlay/shell/drawn_region.hpp"

namespace {

using namespace tarv::testing;
using tarv::ScreenRect;

// Right and bottom edges are exclusive: left 10 with width 40 holds x from 10 to 49, and an empty
// rectangle holds nothing.
bool contains(const ScreenRect& r, int x, int y) {
    return x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
}

bool any_contains(const std::vector<ScreenRect>& rects, int x, int y) {
    return std::any_of(rects.begin(), rects.end(), [&](const ScreenRect& r) { return contains(r, x, y); });
}

std::string describe(const std::vector<ScreenRect>& rects) {
    std::string text;
    for (const ScreenRect& r : rects) text += fmt::format("[{},{} {}x{}] ", r.left, r.top, r.width, r.height);
    return text;
}

// Without a compositor the overlay's window is what these rectangles cover:
// the views, and nothing between them.
TEST_F(FrameLoop, DrawnRegionsAreTheViewsAndNothingBetweenThem) {
    shared->publish(tarv::read_feed(tarv::SAMPLE_FEED).value(), tarv::link_state::Mock{});
    auto app = make_app(true);
    for (int i = 0; i < 3; ++i) run_frame(*app);  // ImGui sizes new windows over their first frames
    const auto regions = tarv::drawn_regions(*ImGui::GetDrawData());
    for (const char* name : {"My Dino", "Map", "##status_header"}) {
        SCOPED_TRACE(name);
        const ImGuiWindow* window = ImGui::FindWindowByName(name);
        ASSERT_NE(window, nullptr);
        const ScreenRect rect{static_cast<int>(window->Pos.x), static_cast<int>(window->Pos.y),
                              static_cast<int>(window->Size.x), static_cast<int>(window->Size.y)};
        // Its rectangle, give or take the pixels of anti-aliased edges.
        const auto around = [&](const ScreenRect& r) {
            // Each edge may stray by 2 pixels, so a size, which spans two edges, may differ by 4.
            return std::abs(r.left - rect.left) <= 2 && std::abs(r.top - rect.top) <= 2 &&
                   std::abs(r.width - rect.width) <= 4 && std::abs(r.height - rect.height) <= 4;
        };
        // Exactly one match, so a view that is missing or reported twice fails.
        EXPECT_EQ(std::count_if(regions.begin(), regions.end(), around), 1)
            << fmt::format("{},{} {}x{} among {}", rect.left, rect.top, rect.width, rect.height, describe(regions));
    }
    EXPECT_FALSE(any_contains(regions, 800, 600)) << "an empty spot";
    EXPECT_FALSE(any_contains(regions, 321, 200)) << "between the two windows";

    // run_frame clears the key after the frame, so this is a single press.
    host.f1 = true;
    run_frame(*app);
    EXPECT_TRUE(tarv::drawn_regions(*ImGui::GetDrawData()).empty()) << "views hidden";
}

TEST_F(FrameLoop, DrawnRegionsAreClippedAndInFramebufferPixels) {
    struct Case {
        const char* name;
        ImVec2 from, to;  // an image, in points
        ImVec4 clip;
        float scale;
        std::vector<ScreenRect> regions;
    };
    // Clips give left, top, right, bottom; expected regions give left, top, width, height. In the
    // last case x runs from 20.5 to 101 pixels, giving left 20 and width 81; y runs from 41 to
    // 120.5, giving height 80.
    const std::vector<Case> cases = {
        {"inside its clip", {10, 20}, {50, 60}, {0, 0, 1280, 720}, 1.0f, {{10, 20, 40, 40}}},
        {"far larger than its clip", {-5000, -5000}, {9000, 9000}, {330, 86, 690, 446}, 1.0f, {{330, 86, 360, 360}}},
        {"wholly clipped away", {10, 20}, {50, 60}, {100, 100, 200, 200}, 1.0f, {}},
        {"fractions rounded outwards, at scale 2",
         {10.25f, 20.5f},
         {50.5f, 60.25f},
         {0, 0, 1280, 720},
         2.0f,
         {{20, 41, 81, 80}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(c.scale, c.scale);
        ImGui::NewFrame();
        ImDrawList& list = *ImGui::GetBackgroundDrawList();
        // With false the clip replaces the current one instead of being intersected with it.
        list.PushClipRect(ImVec2(c.clip.x, c.clip.y), ImVec2(c.clip.z, c.clip.w), false);
        // Any nonzero texture id will do, as no renderer ever looks it up.
        list.AddImage(reinterpret_cast<ImTextureID>(std::uintptr_t{7}), c.from, c.to);
        list.PopClipRect();
        ImGui::Render();
        EXPECT_EQ(tarv::drawn_regions(*ImGui::GetDrawData()), c.regions);
    }
}

}  // namespace
