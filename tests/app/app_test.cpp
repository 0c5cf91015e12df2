#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <thread>
#include <vector>

#include "frame_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tarv::testing;

TEST_F(FrameLoop, CreationStartsInTheModesInitialState) {
    auto overlay = make_app(true);
    EXPECT_TRUE(resources.names.empty());  // the texture comes with the first stripe
    EXPECT_TRUE(overlay->modes().visible);
    EXPECT_FALSE(overlay->modes().interactive);
    EXPECT_FLOAT_EQ(overlay->zoom(), 2.0f);
    EXPECT_TRUE(overlay->follow_me());
    EXPECT_EQ(tarv::TOGGLE_HOTKEY_ID, 160u);
    EXPECT_EQ(tarv::MODE_HOTKEY_ID, 33554592u);
    EXPECT_TRUE(make_app(false)->modes().interactive);
}

TEST_F(FrameLoop, CreationRegistersBothHotKeysAndPrintsALineForEach) {
    struct Case {
        const char* name;
        std::map<std::uint32_t, std::string> refuse;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"both registered", {},
         "[hotkey] F1 registered (id=160)\n[hotkey] Shift+F1 registered (id=33554592)\n"},
        {"F1 held elsewhere", {{160, "taken by another program"}},
         "[hotkey] F1 FAILED: taken by another program\n[hotkey] Shift+F1 registered (id=33554592)\n"},
        {"both held elsewhere", {{160, "a"}, {33554592, "b"}},
         "[hotkey] F1 FAILED: a\n[hotkey] Shift+F1 FAILED: b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hotkeys.registered.clear();
        hotkeys.refuse = c.refuse;
        ::testing::internal::CaptureStderr();
        auto app = make_app(true);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.lines);
        EXPECT_EQ(hotkeys.registered, (std::vector<std::uint32_t>{160, 33554592}));
    }
}

TEST_F(FrameLoop, NoHotKeyManagerIsFatalAndComesBeforeTheMap) {
    auto app = tarv::OverlayApp::create(
        {{}, true}, shared, [] { return tarv::Result<tarv::HotkeyManager*>(tarv::fail("no X display")); },
        tarv::MapStream::start(TINY_PNG), resources);
    ASSERT_FALSE(app.has_value());
    EXPECT_TRUE(app.error().fatal);
    EXPECT_EQ(app.error().message, "hotkey mgr: no X display");
    EXPECT_TRUE(resources.names.empty());  // no texture was made
}

TEST_F(FrameLoop, BetweenFramesUploadsTheMapAndAsksForAFrameWhenItIsIn) {
    auto app = make_app(false, 1h);
    bool frame_wanted = false;
    for (int i = 0; i < 2000 && !frame_wanted; ++i) {
        frame_wanted = app->between_frames(host);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(app->map_ready());
    // The picture's one row and its reduced copy's.
    EXPECT_EQ(resources.names, (std::vector<std::string>{"gateway-surface", "gateway-surface-overview"}));
    EXPECT_EQ(resources.rows_uploaded, 2);
    EXPECT_FALSE(app->between_frames(host));  // nothing left to do
    EXPECT_FALSE(host.failure.has_value());
    EXPECT_TRUE(host.repaints.empty());  // uploads never draw or schedule frames
}

TEST_F(FrameLoop, DamagedMapIsFatalAndNamesTheMap) {
    // A damaged header fails the creation; damaged image data fails the frame
    // that meets it. Both are fatal, never a shell failure.
    auto bad_header = TINY_PNG;
    bad_header[12] ^= 0xFF;
    auto app = tarv::OverlayApp::create({{}, true}, shared, hotkey_opener(), tarv::MapStream::start(bad_header),
                                        resources);
    ASSERT_FALSE(app.has_value());
    EXPECT_TRUE(app.error().fatal);
    EXPECT_TRUE(app.error().message.starts_with("bundled Gateway map: ")) << app.error().message;

    const std::vector<unsigned char> bad_data(TINY_PNG.begin(), TINY_PNG.begin() + 47);  // cut inside the data
    auto running =
        tarv::OverlayApp::create({{}, false}, shared, hotkey_opener(), tarv::MapStream::start(bad_data), resources);
    ASSERT_TRUE(running.has_value());
    for (int i = 0; i < 2000 && !host.failure; ++i) {
        (*running)->between_frames(host);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(host.failure.has_value());
    EXPECT_TRUE(host.failure->fatal);
    EXPECT_TRUE(host.failure->message.starts_with("bundled Gateway map: ")) << host.failure->message;
}

TEST_F(FrameLoop, AutoCloseEndsTheFirstFrameBeforeAnythingElse) {
    auto app = make_app(true, 1ms);
    std::this_thread::sleep_for(5ms);
    host.f1 = true;
    run_frame(*app);
    EXPECT_EQ(host.closes, 1);
    EXPECT_TRUE(host.repaints.empty());
    EXPECT_TRUE(host.passthrough_sent.empty());
    EXPECT_TRUE(app->modes().visible);  // the F1 press was never looked at
}

TEST_F(FrameLoop, EveryFrameAsksForTheNextRepaintAfter250ms) {
    auto app = make_app(false, 1h);
    run_frame(*app);
    host.f1 = true;  // hides the views
    run_frame(*app);
    ASSERT_FALSE(app->modes().visible);
    EXPECT_EQ(host.repaints, (std::vector<std::chrono::milliseconds>{250ms, 250ms}));
    EXPECT_EQ(host.closes, 0);
}

TEST_F(FrameLoop, PressesAreFlagsNotCounters) {
    struct Case {
        const char* name;
        bool in_window_f1;
        bool shift;
        std::vector<tarv::HotkeyEvent> events;
        bool visible_after;
        bool interactive_after;
    };
    const std::vector<Case> cases = {
        {"F1 twice globally", false, false, {{160, true}, {160, true}}, false, false},
        {"F1 in window and globally", true, false, {{160, true}}, false, false},
        {"F1 and Shift+F1 together", false, false, {{160, true}, {33554592, true}}, false, true},
        {"Shift+F1 in window", true, true, {}, true, true},
        {"releases and other ids ignored", false, false, {{160, false}, {33554592, false}, {99, true}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = make_app(true);
        hotkeys.queue.assign(c.events.begin(), c.events.end());
        host.f1 = c.in_window_f1;
        host.shift = c.shift;
        run_frame(*app);
        EXPECT_EQ(app->modes().visible, c.visible_after);
        EXPECT_EQ(app->modes().interactive, c.interactive_after);
        EXPECT_TRUE(hotkeys.queue.empty());
    }
}

TEST_F(FrameLoop, DrawsTheFloatingWindowsOnlyWhileVisible) {
    shared->publish(tarv::Feed{}, tarv::link_state::Live{});
    auto app = make_app(false);
    run_frame(*app);
    EXPECT_NE(ImGui::FindWindowByName("My Dino"), nullptr);
    EXPECT_NE(ImGui::FindWindowByName("Map"), nullptr);
    ImGuiWindow* dino = ImGui::FindWindowByName("My Dino");
    EXPECT_FLOAT_EQ(dino->Pos.x, 12.0f);
    EXPECT_FLOAT_EQ(dino->Pos.y, 86.0f);
    ImGuiWindow* map = ImGui::FindWindowByName("Map");
    EXPECT_FLOAT_EQ(map->Pos.x, 330.0f);
    EXPECT_FLOAT_EQ(map->Size.x, 360.0f);

    host.f1 = true;
    run_frame(*app);
    ASSERT_FALSE(app->modes().visible);
    EXPECT_FALSE(dino->Active);
    EXPECT_FALSE(map->Active);
}

}  // namespace
