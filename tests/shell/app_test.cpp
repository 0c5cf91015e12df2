/*
 * Drives a real OverlayApp one frame at a time and checks its own state and what it asks of its
 * surroundings. The host, the texture resources and the hotkey source are recorders or queues fed
 * by the fixture, so a test sets input on them, calls run_frame or between_frames, and reads back
 * what was recorded. Apps go through make_app where a frame is to be drawn, because it also
 * rebuilds the font atlas after creation. Apps made in one test share the same host, resources and
 * event queue, so leftovers from one can reach the next.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <deque>
#include <thread>
#include <vector>

#include "overlay/shell/app.hpp"

namespace {

using namespace std::chrono_literals;

// A minimal valid 1x1 RGB PNG.
const std::vector<unsigned char> TINY_PNG = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53,
    0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00,
    0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E,
    0x44, 0xAE, 0x42, 0x60, 0x82};

class RecordingHost final : public tarv::FrameHost {
public:
    bool f1 = false;
    bool shift = false;
    int closes = 0;
    std::vector<bool> passthrough_sent;
    std::vector<std::chrono::milliseconds> repaints;
    int shows = 0;
    std::optional<tarv::ShellError> failure;

    bool f1_pressed() const override { return f1; }
    bool shift_held() const override { return shift; }
    void close() override { ++closes; }
    // A failure counts as a close too, so closes goes up by one for either call; check failure to
    // tell them apart.
    void fail(tarv::ShellError error) override {
        failure = std::move(error);
        ++closes;
    }
    void set_mouse_passthrough(bool on) override { passthrough_sent.push_back(on); }
    void request_repaint_after(std::chrono::milliseconds delay) override { repaints.push_back(delay); }
    tarv::NativeWindow native_window() const override { return {}; }
    void set_window_rect(int, int, int, int) override {}
    void show_window() override { ++shows; }
};

class RecordingResources final : public tarv::ShellResources {
public:
    std::vector<std::string> names;
    int rows_uploaded = 0;
    int wakes = 0;
    float content_scale() const override { return 1.0f; }
    // The callback holds a pointer to this object, so the resources must outlive whatever keeps
    // the waker. Here they are a fixture member, while the apps are locals of the test bodies and
    // go first.
    std::function<void()> waker() override {
        return [this] { ++wakes; };
    }
    tarv::TextureId create_texture(std::string_view name, int, int) override {
        names.emplace_back(name);
        // The id is the same for all textures, so tests tell them apart by the recorded names.
        return 7;
    }
    void upload_rows(tarv::TextureId, int, int rows, const std::uint8_t*) override { rows_uploaded += rows; }
};

class QueuedHotkeys final : public tarv::HotkeyManager {
public:
    // Not owned: the app takes the manager, but the queue stays in the fixture, which lets a test
    // push events after the app has been created.
    std::deque<tarv::HotkeyEvent>* queue;
    explicit QueuedHotkeys(std::deque<tarv::HotkeyEvent>* q) : queue(q) {}
    tarv::Status register_hotkey(std::uint32_t, std::uint32_t) override { return {}; }
    std::optional<tarv::HotkeyEvent> try_next_event() override {
        if (queue->empty()) return std::nullopt;
        auto event = queue->front();
        queue->pop_front();
        return event;
    }
};

// Frames run against a headless ImGui context: no window, no renderer.
class FrameLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file ImGui neither restores nor saves window placement, so the positions
        // checked below can't depend on an earlier run.
        io.IniFilename = nullptr;
        // No platform backend fills in the display size here, and NewFrame needs a valid one.
        io.DisplaySize = ImVec2(1280, 720);
        build_font_atlas();
    }

    // Asking for the pixels makes ImGui build the atlas. The pixels themselves are dropped, as
    // there is no renderer to upload them to.
    static void build_font_atlas() {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    std::unique_ptr<tarv::OverlayApp> make_app(bool overlay_mode,
                                               std::optional<std::chrono::milliseconds> auto_close = {}) {
        auto app = tarv::OverlayApp::create({auto_close, overlay_mode}, shared,
                                            std::make_unique<QueuedHotkeys>(&hotkey_events),
                                            tarv::MapStream::start(TINY_PNG), resources);
        EXPECT_TRUE(app.has_value());
        build_font_atlas();  // the creation installs the views' fonts
        return std::move(*app);
    }

    // The key flags are cleared after the frame, so a press set on the host lasts for exactly one
    // run_frame and must be set again for the next.
    void run_frame(tarv::OverlayApp& app) {
        ImGui::NewFrame();
        app.frame(host);
        ImGui::Render();
        host.f1 = false;
        host.shift = false;
    }

    tarv::SharedLinkHandle shared = std::make_shared<tarv::SharedLink>();
    std::deque<tarv::HotkeyEvent> hotkey_events;
    RecordingHost host;
    RecordingResources resources;
};

TEST_F(FrameLoop, CreationMakesTheMapTextureAndStartsInTheModesInitialState) {
    auto overlay = make_app(true);
    EXPECT_EQ(resources.names, std::vector<std::string>{"gateway-surface"});
    EXPECT_TRUE(overlay->visible);
    EXPECT_FALSE(overlay->interactive);
    EXPECT_FLOAT_EQ(overlay->zoom, 2.0f);
    EXPECT_TRUE(overlay->follow_me);
    // The later tests push these two ids by value as the F1 and Shift+F1 events, so a change here
    // has to be carried over to them.
    EXPECT_EQ(overlay->toggle_hotkey_id, 160u);
    EXPECT_EQ(overlay->mode_hotkey_id, 33554592u);
    EXPECT_TRUE(make_app(false)->interactive);
}

TEST_F(FrameLoop, BetweenFramesUploadsTheMapAndAsksForAFrameWhenItIsIn) {
    auto app = make_app(false, 1h);
    bool frame_wanted = false;
    // The map arrives over an unknown number of calls, so the loop polls. The cap of 2000 rounds
    // turns a load that never finishes into a failed assertion below instead of a hang.
    for (int i = 0; i < 2000 && !frame_wanted; ++i) {
        frame_wanted = app->between_frames(host);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(app->map_ready());
    // The image is one pixel high, so a complete upload is a single row.
    EXPECT_EQ(resources.rows_uploaded, 1);
    EXPECT_FALSE(app->between_frames(host));  // nothing left to do
    EXPECT_FALSE(host.failure.has_value());
    EXPECT_TRUE(host.repaints.empty());  // uploads never draw or schedule frames
}

TEST_F(FrameLoop, DamagedMapIsFatalAndNamesTheMap) {
    // A damaged header fails the creation; damaged image data fails the frame
    // that meets it. Both are fatal, never a shell failure.
    auto bad_header = TINY_PNG;
    bad_header[12] ^= 0xFF;
    auto app = tarv::OverlayApp::create({{}, true}, shared, nullptr, tarv::MapStream::start(bad_header), resources);
    ASSERT_FALSE(app.has_value());
    EXPECT_TRUE(app.error().fatal);
    EXPECT_TRUE(app.error().message.starts_with("bundled Gateway map: ")) << app.error().message;

    const std::vector<unsigned char> bad_data(TINY_PNG.begin(), TINY_PNG.begin() + 47);  // cut inside the data
    // A null hotkey manager is accepted, and creation succeeds even though the data is cut short,
    // because the damage only shows once the image data is read.
    auto running = tarv::OverlayApp::create({{}, false}, shared, nullptr, tarv::MapStream::start(bad_data), resources);
    ASSERT_TRUE(running.has_value());
    // The error arrives through host.fail and not through the return value, so the loop watches
    // the host.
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
    // Sleeping past the 1 ms limit before the first frame means that the very first frame already
    // finds the time used up.
    std::this_thread::sleep_for(5ms);
    host.f1 = true;
    run_frame(*app);
    EXPECT_EQ(host.closes, 1);
    EXPECT_TRUE(host.repaints.empty());
    EXPECT_TRUE(host.passthrough_sent.empty());
    EXPECT_TRUE(app->visible);  // the F1 press was never looked at
}

TEST_F(FrameLoop, EveryFrameAsksForTheNextRepaintAfter250ms) {
    auto app = make_app(false, 1h);
    run_frame(*app);
    // A hidden app must go on asking for repaints as well, hence two entries of 250 ms from one
    // visible and one hidden frame.
    app->visible = false;
    run_frame(*app);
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
    // Each case starts visible and click-through. Two F1 events in one frame hide the overlay
    // once; counted one by one, they would toggle it twice and leave it visible. F1 and Shift+F1
    // are separate flags, so together they both hide it and make it interactive.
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
        hotkey_events.assign(c.events.begin(), c.events.end());
        host.f1 = c.in_window_f1;
        host.shift = c.shift;
        run_frame(*app);
        EXPECT_EQ(app->visible, c.visible_after);
        EXPECT_EQ(app->interactive, c.interactive_after);
        // One frame must drain the whole queue, ignored events included.
        EXPECT_TRUE(hotkey_events.empty());
    }
}

TEST_F(FrameLoop, PassthroughFollowsInteractiveInOverlayModeOnly) {
    auto overlay = make_app(true);
    run_frame(*overlay);                       // first frame: on
    run_frame(*overlay);                       // unchanged: nothing
    hotkey_events.push_back({33554592, true});
    // Three sends come out of four frames: the state is sent when it differs from the last one
    // applied, and being hidden doesn't hold that back.
    overlay->visible = false;                  // hidden still switches the mouse
    run_frame(*overlay);                       // interactive: off
    hotkey_events.push_back({33554592, true});
    run_frame(*overlay);                       // click-through again: on
    EXPECT_EQ(host.passthrough_sent, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(overlay->applied_passthrough, std::optional<bool>(true));

    RecordingHost windowed_host;
    // Swaps in a fresh recorder, so the sends of the overlay part don't count against the windowed
    // one.
    host = windowed_host;
    auto windowed = make_app(false);
    // Windowed mode starts interactive, so this press does change the mode, and still nothing may
    // be sent.
    hotkey_events.push_back({33554592, true});
    run_frame(*windowed);
    run_frame(*windowed);
    EXPECT_TRUE(host.passthrough_sent.empty());
    EXPECT_FALSE(windowed->applied_passthrough.has_value());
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

    app->visible = false;
    run_frame(*app);
    // ImGui keeps a window's object after the app stops submitting it, so the pointers stay usable
    // and Active, cleared at NewFrame until the window is begun again, is what shows that it
    // wasn't drawn.
    EXPECT_FALSE(dino->Active);
    EXPECT_FALSE(map->Active);
}

}  // namespace
