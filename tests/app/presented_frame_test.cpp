/*
 * Checks that a frame counts as new only when its draw data differs from the picture seen before
 * it. The first test drives the whole overlay through the fixture, the second draws one image by
 * hand. PresentedFrame remembers the last picture between calls, so the order of the expectations
 * matters: a change is reported once, and the same picture again is not.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include "frame_fixture.hpp"
#include "overlay/shell/presented_frame.hpp"

namespace {

using namespace tarv::testing;
namespace link_state = tarv::link_state;

// Whether each of a sequence of real overlay frames would be presented.
TEST_F(FrameLoop, OnlyAFrameThatDrawsSomethingNewIsPresented) {
    auto app = make_app(true);
    tarv::PresentedFrame presented;
    auto next = [&] {
        run_frame(*app);
        return presented.changed(*ImGui::GetDrawData());
    };
    shared->set_state(link_state::Pairing{"!overlay ABCD", 125});
    EXPECT_TRUE(next()) << "the first frame";
    // ImGui sizes new windows over their first frames.
    int settling = 0;
    while (next()) ASSERT_LT(++settling, 5) << "the picture never settles";
    EXPECT_FALSE(next()) << "nothing changed";

    shared->set_state(link_state::Pairing{"!overlay ABCD", 124});
    EXPECT_TRUE(next()) << "the countdown moved";
    EXPECT_FALSE(next());

    // The fixture clears the key after each frame, so the second call sees no new press and the
    // views stay hidden.
    host.f1 = true;
    EXPECT_TRUE(next()) << "F1 hid the views";
    EXPECT_FALSE(next());

    presented.invalidate();
    EXPECT_TRUE(next()) << "the window's pixels were lost";
    EXPECT_FALSE(next());
}

// The same geometry with another texture or clip rectangle is another
// picture.
TEST_F(FrameLoop, TextureAndClipRectangleArePartOfThePicture) {
    auto draw = [](std::uintptr_t texture, float clip_right) {
        ImGui::NewFrame();
        ImDrawList& list = *ImGui::GetBackgroundDrawList();
        list.PushClipRect(ImVec2(0, 0), ImVec2(clip_right, 100), false);
        list.AddImage(reinterpret_cast<ImTextureID>(texture), ImVec2(10, 10), ImVec2(50, 50));
        list.PopClipRect();
        ImGui::Render();
        return ImGui::GetDrawData();
    };
    tarv::PresentedFrame presented;
    EXPECT_TRUE(presented.changed(*draw(7, 100)));
    EXPECT_FALSE(presented.changed(*draw(7, 100)));
    EXPECT_TRUE(presented.changed(*draw(8, 100)));
    // The image ends at x = 50, inside both clip widths, so its vertices are the same at 100 and
    // 90 and only the clip rectangle tells the pictures apart.
    EXPECT_TRUE(presented.changed(*draw(8, 90)));
    EXPECT_FALSE(presented.changed(*draw(8, 90)));
}

}  // namespace
