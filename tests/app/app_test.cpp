#include <zstd.h>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "frame_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tarv::testing;

TEST_F(FrameLoop, CreationStartsInTheModesInitialState) {
    auto overlay = make_app(true);
    EXPECT_TRUE(resources.names.empty());  // the texture comes after the first frame
    EXPECT_TRUE(overlay->modes().visible);
    EXPECT_FALSE(overlay->modes().interactive);
    EXPECT_FLOAT_EQ(overlay->zoom(), 2.0f);
    EXPECT_TRUE(overlay->follow_me());
    // Pinned as plain numbers because the tests below queue and refuse hot keys by number.
    // Shift+F1's id is F1's plus 33554432.
    EXPECT_EQ(tarv::TOGGLE_HOTKEY_ID, 160u);
    EXPECT_EQ(tarv::MODE_HOTKEY_ID, 33554592u);
    // Windowed mode starts interactive, overlay mode click-through.
    EXPECT_TRUE(make_app(false)->modes().interactive);
}

TEST_F(FrameLoop, CreationRegistersBothHotKeysAndPrintsALineForEach) {
    struct Case {
        const char* name;
        // Maps a hot key id to the reason with which its registration is refused.
        std::map<std::uint32_t, std::string> refuse;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"both registered", {}, "[hotkey] F1 registered (id=160)\n[hotkey] Shift+F1 registered (id=33554592)\n"},
        {"F1 held elsewhere",
         {{160, "taken by another program"}},
         "[hotkey] F1 FAILED: taken by another program\n[hotkey] Shift+F1 registered (id=33554592)\n"},
        {"both held elsewhere", {{160, "a"}, {33554592, "b"}}, "[hotkey] F1 FAILED: a\n[hotkey] Shift+F1 FAILED: b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hotkeys.registered.clear();
        hotkeys.refuse = c.refuse;
        ::testing::internal::CaptureStderr();
        auto app = make_app(true);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.lines);
        // Holds both ids in the refused cases too: the recorder notes attempts, so this shows that
        // a refusal of F1 does not keep the app from trying Shift+F1.
        EXPECT_EQ(hotkeys.registered, (std::vector<std::uint32_t>{160, 33554592}));
    }
}

// The opener fails before any key can be registered. Creation must hand back that error with its
// prefix and must not have touched the textures by then.
TEST_F(FrameLoop, NoHotKeyManagerIsFatalAndComesBeforeTheMap) {
    auto app = tarv::OverlayApp::create(
        {{}, true}, shared, [] { return tarv::Result<tarv::HotkeyManager*>(tarv::fail("no X display")); }, TINY_MAP,
        resources);
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().kind, tarv::ShellError::Kind::fatal);
    EXPECT_EQ(app.error().message, "hotkey mgr: no X display");
    EXPECT_TRUE(resources.names.empty());  // no texture was made
}

TEST_F(FrameLoop, BetweenFramesUploadsEveryMapLevelOnceAndAsksForAFrame) {
    // The auto-close time of an hour is far longer than the test, so it cannot interfere.
    auto app = make_app(false, 1h);
    ASSERT_FALSE(app->map_ready());
    EXPECT_TRUE(app->between_frames(host));
    ASSERT_TRUE(app->map_ready());
    EXPECT_EQ(resources.names, (std::vector<std::string>{"gateway-surface"}));
    EXPECT_EQ(app->map_texture(), 9u);
    using Level = RecordingResources::Level;
    // Each level's bytes repeat its own number, so swapped levels would show. The levels halve
    // from 8 x 4 down to 1 x 1. The sizes fit blocks of 4 x 4 pixels in 8 bytes each: two blocks
    // for level 0, and one whole block for every smaller level.
    EXPECT_EQ(resources.levels_uploaded, (std::vector<Level>{{9, 0, 8, 4, std::vector<std::uint8_t>(16, 0)},
                                                             {9, 1, 4, 2, std::vector<std::uint8_t>(8, 1)},
                                                             {9, 2, 2, 1, std::vector<std::uint8_t>(8, 2)},
                                                             {9, 3, 1, 1, std::vector<std::uint8_t>(8, 3)}}));
    EXPECT_FALSE(app->between_frames(host));  // nothing left to do
    EXPECT_EQ(resources.levels_uploaded.size(), 4u);
    EXPECT_FALSE(host.failure.has_value());
    EXPECT_TRUE(host.repaints.empty());  // uploads never draw or schedule frames
}

TEST_F(FrameLoop, DamagedMapIsFatalAndNamesTheMap) {
    // The file is checked whole at creation, so any damage fails it there.
    struct Case {
        const char* name;
        std::size_t at;    // byte changed, or
        std::size_t keep;  // bytes kept when cut
        const char* reason;
    };
    // A `keep` of 0 means that the byte at `at` is inverted instead of the file being cut.
    // Inverting explains the numbers in the messages: version 1 becomes 254, 4 levels become 251
    // and a level size of 16 becomes 239. The full file has 76 bytes, so cutting one leaves 75.
    const std::vector<Case> cases = {
        {"magic", 0, 0, "not a map texture (bad magic)"},
        {"version", 4, 0, "map texture version 254, this program reads version 1"},
        {"levels", 16, 0, "map texture of 8 x 4 has 251 levels, not the 4 of a whole mip chain"},
        {"level size", 20, 0, "map texture level 0 (8 x 4) holds 239 bytes instead of 16"},
        {"cut in the blocks", 0, TINY_MAP.size() - 1, "map texture truncated at level 3: 75 bytes of 76"},
        {"cut in the header", 0, 10, "map texture of 10 bytes is shorter than its header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> damaged = TINY_MAP;
        if (c.keep != 0)
            damaged.resize(c.keep);
        else
            damaged[c.at] ^= 0xFF;
        auto app = tarv::OverlayApp::create({{}, true}, shared, hotkey_opener(), damaged, resources);
        ASSERT_FALSE(app.has_value());
        EXPECT_EQ(app.error().kind, tarv::ShellError::Kind::fatal);
        EXPECT_EQ(app.error().message, std::string("bundled Gateway map: ") + c.reason);
    }
    EXPECT_TRUE(resources.names.empty());
}

// The upload happens in between_frames, after creation has succeeded, so the refusal reaches the
// host as a failure instead of coming back from create.
TEST_F(FrameLoop, RefusedMapUploadIsAShellFailure) {
    resources.refuse_compressed = "level 0 refused (OpenGL error 0x500)";
    auto app = make_app(false, 1h);
    EXPECT_FALSE(app->between_frames(host));
    ASSERT_TRUE(host.failure.has_value());
    EXPECT_EQ(host.failure->kind, tarv::ShellError::Kind::shell);
    EXPECT_EQ(host.failure->message, "map texture: level 0 refused (OpenGL error 0x500)");
    EXPECT_FALSE(app->between_frames(host));  // tried once only
}

// As the build packs the map: one frame with its size and checksum.
std::vector<std::uint8_t> packed(const std::vector<std::uint8_t>& file) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    // zstd writes no checksum unless asked, and the damaged frame in the next test relies on one.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    // ZSTD_compressBound is the largest size the result can have, so the output always fits; the
    // vector is cut to the real size afterwards.
    std::vector<std::uint8_t> out(ZSTD_compressBound(file.size()));
    const std::size_t size = ZSTD_compress2(cctx, out.data(), out.size(), file.data(), file.size());
    ZSTD_freeCCtx(cctx);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    return out;
}

TEST_F(FrameLoop, PackedMapIsUploadedAfterTheFirstFrameOrGivenUpInOneLine) {
    std::vector<std::uint8_t> bad_magic = TINY_MAP;
    bad_magic[0] = 'X';
    std::vector<std::uint8_t> wrong_sum = packed(TINY_MAP);
    // The checksum is the last part of the frame, so changing one bit here leaves the compressed
    // data readable and makes the comparison at the end fail.
    wrong_sum.back() ^= 0x01;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> embedded;
        std::string line;  // on standard error; empty when the map is uploaded
    };
    // The two damaged cases fail at different stages. The wrong checksum stops the unpacking
    // itself. The bad magic is packed with a matching checksum, so it unpacks and is then refused
    // by the check of the map file.
    const std::vector<Case> cases = {
        {"sound", packed(TINY_MAP), ""},
        {"damaged frame", wrong_sum,
         "bundled Gateway map: packed map texture: Restored data doesn't match checksum; the overlay runs without "
         "the map\n"},
        {"damaged file in a sound frame", packed(bad_magic),
         "bundled Gateway map: not a map texture (bad magic); the overlay runs without the map\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resources.names.clear();
        resources.levels_uploaded.clear();
        // Unlike a plain map, a packed one cannot fail creation: its result is first looked at in
        // between_frames.
        auto app = tarv::OverlayApp::create({std::nullopt, false}, shared, hotkey_opener(),
                                            tarv::MapFile::unpack(c.embedded, false), resources);
        ASSERT_TRUE(app.has_value());  // nothing is known of the map before the first frame
        build_font_atlas();
        EXPECT_FALSE((*app)->map_ready());
        ::testing::internal::CaptureStderr();
        const bool asked_for_frame = (*app)->between_frames(host);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        // True after a failure as well: map_ready() says that the map is settled, and a
        // map_texture() of 0 says that there is no picture.
        EXPECT_TRUE((*app)->map_ready());
        EXPECT_FALSE(host.failure.has_value());
        // A map given up must not ask for a frame, since nothing new could be drawn.
        if (c.line.empty()) {
            EXPECT_TRUE(asked_for_frame);
            EXPECT_EQ((*app)->map_texture(), 9u);
            EXPECT_EQ(resources.levels_uploaded.size(), 4u);
        } else {
            EXPECT_FALSE(asked_for_frame);
            EXPECT_EQ((*app)->map_texture(), 0u);
            EXPECT_TRUE(resources.names.empty());
            run_frame(**app);  // the views draw on without the picture
            EXPECT_EQ(host.closes, 0);
        }
        EXPECT_FALSE((*app)->between_frames(host));  // once only
    }
}

TEST_F(FrameLoop, AutoCloseEndsTheFirstFrameBeforeAnythingElse) {
    auto app = make_app(true, 1ms);
    // Sleeps well past the 1 ms limit, so the very first frame is already too late.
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
    // The hidden frame must ask for a repaint too, or the app would stop looking at its input and
    // could not be shown again.
    host.f1 = true;  // hides the views
    run_frame(*app);
    ASSERT_FALSE(app->modes().visible);
    EXPECT_EQ(host.repaints, (std::vector<std::chrono::milliseconds>{250ms, 250ms}));
    EXPECT_EQ(host.closes, 0);
}

// Each case starts visible and click-through. A key toggles its mode at most once a frame, however
// often and by whichever route it was pressed: two F1 events hide the views, where counting them
// would hide and show them again. Shift+F1 pressed in the window must change the mode alone and
// not count as F1 as well.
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
        // Ignored events are taken off the queue too, so they cannot pile up or act in a later
        // frame.
        EXPECT_TRUE(hotkeys.queue.empty());
    }
}

TEST_F(FrameLoop, DrawsTheFloatingWindowsOnlyWhileVisible) {
    shared->publish(tarv::Feed{}, tarv::link_state::Live{});
    auto app = make_app(false);
    run_frame(*app);
    EXPECT_NE(ImGui::FindWindowByName("My Dino"), nullptr);
    EXPECT_NE(ImGui::FindWindowByName("Map"), nullptr);
    // ImGui keeps a window's object after it stops being drawn, so these pointers stay valid
    // below. For the same reason the hidden state is read from `Active` and not from a failed
    // lookup.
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

// The text a window drew, read back from its glyph quads (each glyph is four
// vertices whose first and third carry its atlas corners). Spaces draw
// nothing, so they are not in it.
std::string drawn_text(const char* window_name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(window_name);
    // Returned as text instead of failing here, so the comparison in the test prints which window
    // was absent.
    if (window == nullptr) return "(no window " + std::string(window_name) + ")";
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
    // Exact comparison works because ImGui copies a glyph's atlas corners into its vertices
    // unchanged. A glyph cut at a clip edge gets other corners and is not found.
    const auto at = [](const ImVec2& uv, float u, float w) { return uv.x == u && uv.y == w; };
    std::string text;
    for (int i = 0; i + 3 < v.Size;) {
        const ImFontGlyph* found = nullptr;
        // A window may mix several fonts of the atlas, so the glyphs of every font are searched.
        for (const ImFont* font : atlas.Fonts) {
            for (const ImFontGlyph& g : font->Glyphs) {
                if (g.Visible && at(v[i].uv, g.U0, g.V0) && at(v[i + 2].uv, g.U1, g.V1)) found = &g;
            }
        }
        // Frames, lines and fills share the vertex buffer and need not come in fours, so the
        // search moves on by one vertex until a glyph's quad starts. After a match it skips the
        // whole quad.
        if (found == nullptr) {
            ++i;
            continue;
        }
        // Room for the four bytes of the longest UTF-8 character and the terminating zero.
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, found->Codepoint);
        text += utf8;
        i += 4;
    }
    return text;
}

// After OVERLAY_KEY_VIEWS=Ctrl+F2 and OVERLAY_KEY_MODE=Ctrl+Shift+F2, every
// text that names a key names those.
TEST_F(FrameLoop, TextsNameTheBoundKeys) {
    tarv::OverlayApp::Options options;
    options.overlay_mode = false;
    // The function keys are numbered in a row, so F1 + 1 is F2.
    options.key_views = {tarv::HOTKEY_CTRL, tarv::HOTKEY_KEY_F1 + 1};
    options.key_mode = {tarv::HOTKEY_CTRL | tarv::HOTKEY_SHIFT, tarv::HOTKEY_KEY_F1 + 1};
    auto app = tarv::OverlayApp::create(options, shared, hotkey_opener(), TINY_MAP, resources);
    ASSERT_TRUE(app.has_value());
    build_font_atlas();

    run_frame(**app);
    // The expected texts have no spaces because drawn_text leaves them out.
    EXPECT_NE(drawn_text("##background").find("Hide[Ctrl+F2]"), std::string::npos) << drawn_text("##background");
    EXPECT_EQ(drawn_text("##status_header"),
              "🦖TarvOverlay·connecting…·—online[Ctrl+F2]hide·[Ctrl+Shift+F2]INTERACTIVE");

    // The press is queued under the rebound key's own id, which shows that the new binding also
    // acts and is not merely displayed.
    hotkeys.queue.push_back({options.key_views.id(), true});
    run_frame(**app);
    ASSERT_FALSE((*app)->modes().visible);
    EXPECT_NE(drawn_text("##background").find("Show[Ctrl+F2]"), std::string::npos) << drawn_text("##background");
}

// The window is kept out of captures once, on the first frame that has its
// handle and before that frame shows it; a window that cannot be is never
// shown, and the run fails with the reason.
TEST_F(FrameLoop, HideFromCaptureAsksOnceBeforeTheWindowIsShown) {
    struct Case {
        const char* name;
        bool overlay_mode;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"overlay mode", true, std::nullopt},
        {"windowed mode", false, std::nullopt},
        {"refused", true, "SetWindowDisplayAffinity: Access is denied. (os error 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host drops the failure and the native calls of the previous case.
        host = RecordingHost{};
        host.offered = {};  // no handle on the first frame
        tarv::OverlayApp::Options options;
        options.overlay_mode = c.overlay_mode;
        options.exclude_from_capture = [&](const tarv::NativeWindow& window) -> tarv::Status {
            // Logged in the same list as the window's other native calls, so the checks below can
            // compare their order.
            host.native.calls.push_back(fmt::format("exclude from capture {:#x}", window.window));
            if (c.refusal) return tarv::fail(*c.refusal);
            return {};
        };
        auto app = tarv::OverlayApp::create(options, shared, hotkey_opener(), TINY_MAP, resources);
        ASSERT_TRUE(app.has_value());
        build_font_atlas();

        run_frame(**app);
        // Without a handle there is nothing to exclude, and the request must wait instead of being
        // lost or made with an empty handle.
        EXPECT_TRUE(host.native.calls.empty());
        host.offered = {SOME_HWND, nullptr};
        run_frame(**app);
        run_frame(**app);
        ASSERT_FALSE(host.native.calls.empty());
        EXPECT_EQ(host.native.calls.front(), "exclude from capture 0x1234");
        // Two frames have had the handle by now, so a count of 1 shows that the request is not
        // repeated. In the refused case it shows that there is no second try either.
        EXPECT_EQ(std::count(host.native.calls.begin(), host.native.calls.end(), "exclude from capture 0x1234"), 1);
        if (c.refusal) {
            ASSERT_TRUE(host.failure.has_value());
            EXPECT_EQ(host.failure->kind, tarv::ShellError::Kind::shell);
            EXPECT_EQ(host.failure->message, "keeping the window out of screen captures: " + *c.refusal);
            EXPECT_EQ(host.native.calls.size(), 1u) << "nothing placed or shown after the refusal";
        } else {
            EXPECT_FALSE(host.failure.has_value());
            // Overlay mode: the shape's first look at the window comes after.
            if (c.overlay_mode) {
                EXPECT_TRUE(host.native.calls.at(1).starts_with("read")) << host.native.calls.at(1);
            }
        }
    }
}

}  // namespace

namespace {

tarv::Feed named_party(std::vector<std::string> names) {
    tarv::Feed feed;
    feed.ok = true;
    // Spreads the members along the x axis at 0, 100000, 200000 and so on. With a position they
    // count as placed on the map, so their names can appear there as labels.
    float x = 0;
    for (auto& name : names) {
        tarv::Dino d;
        d.name = std::move(name);
        d.x = x;
        d.y = 0;
        x += 100000;
        feed.party.push_back(std::move(d));
    }
    return feed;
}

// With no view shown nothing of the overlay may stay on the screen: a
// see-through window over the game still keeps the compositor from handing
// the game the screen.
TEST_F(FrameLoop, HiddenViewsTakeTheOverlayOffTheScreenUntilShownAgain) {
    auto app = make_app(true);
    run_frame(*app);
    // The first frame has already placed the window; those calls are dropped so that what follows
    // is the toggle's effect alone.
    host.native.calls.clear();
    host.f1 = true;
    run_frame(*app);
    EXPECT_EQ(host.native.calls, (std::vector<std::string>{"hide"}));
    // The press lasted one frame. This frame has no new input, so the views stay hidden and the
    // native window must be left alone.
    run_frame(*app);
    EXPECT_EQ(host.native.calls, (std::vector<std::string>{"hide"})) << "hidden once";

    host.native.calls.clear();
    host.f1 = true;
    run_frame(*app);
    // Showing again goes through the full placement: the styles are read, the monitor is looked up
    // and the window is placed over it.
    EXPECT_EQ(host.native.calls,
              (std::vector<std::string>{"read ex", "read style", "monitor", "place 0,0 1920x1080 flags=0x0050"}));

    // Windowed mode keeps its window, its background and its bar.
    auto windowed = make_app(false);
    host.native.calls.clear();
    host.f1 = true;
    run_frame(*windowed);
    EXPECT_FALSE(windowed->modes().visible);
    EXPECT_TRUE(host.native.calls.empty());
}

TEST_F(FrameLoop, FontsGainAFeedsNewCharactersBeforeTheFrameThatDrawsItOncePerFeed) {
    auto app = make_app(false);
    shared->publish(named_party({"Mossback"}), tarv::link_state::Live{});
    run_frame(*app);
    EXPECT_TRUE(host.font_builds.empty()) << "nothing beyond the interface's characters";

    struct Step {
        const char* what;
        std::vector<std::string> names;  // published before the frame; empty: none
        std::size_t builds;              // asked for so far
    };
    // `builds` counts from the start of the test. An equal feed is a new object, so its texts are
    // read again, but its characters are already held and no build follows. The last step returns
    // to the first name: characters no longer used are not dropped, so that asks for no build
    // either.
    const std::vector<Step> steps = {
        {"new characters", {"山田", "Жук"}, 1}, {"the same feed, next frame", {}, 1},
        {"an equal feed", {"山田", "Жук"}, 1},  {"one more character", {"山田", "Жук", "김"}, 2},
        {"nothing new", {"Mossback"}, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (!step.names.empty()) shared->publish(named_party(step.names), tarv::link_state::Live{});
        run_frame(*app);
        EXPECT_EQ(host.font_builds.size(), step.builds);
    }
    // The last builder asked for builds fonts holding every character asked,
    // as the shell has it do between frames.
    host.font_builds.back()(*ImGui::GetIO().Fonts, font_ranges, 1.0f);
    // The lookup without fallback returns null for a character the font does not hold. The plain
    // lookup would return the replacement glyph and let the test pass wrongly.
    for (const char32_t c : {U'山', U'田', U'Ж', U'김'}) EXPECT_TRUE(tarv::view_fonts().label->FindGlyphNoFallback(c));
    run_frame(*app);
}

}  // namespace

namespace {

using namespace std::chrono_literals;
using namespace tarv::testing;
using tarv::GameView;
using tarv::GameWindow;
using tarv::InFront;

TEST_F(FrameLoop, FollowingTheGameShowsTheWindowAndHoldsTheKeysOnlyWhileItIsInFront) {
    tarv::OverlayApp::Options options;
    options.game_window = "The Tarv";
    options.key_mode = {tarv::HOTKEY_CTRL | tarv::HOTKEY_ALT, 'M'};
    const std::uint32_t mode_id = options.key_mode.id();
    ::testing::internal::CaptureStderr();
    auto app = tarv::OverlayApp::create(options, shared, hotkey_opener(), TINY_MAP, resources).value();
    build_font_atlas();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing is registered before the game is found";
    EXPECT_TRUE(hotkeys.registered.empty());
    EXPECT_FALSE(app->shown());

    // No game yet: no frame, a look again after one repaint interval.
    EXPECT_EQ(app->paused_for(host), std::optional(250ms));
    EXPECT_TRUE(host.native.calls.empty());

    // The game in front on the left monitor: the keys are taken and the
    // next frame shows the window over that monitor.
    host.game = GameView{GameWindow{false, {100, 100, 800, 600}}, InFront::Game};
    ::testing::internal::CaptureStderr();
    // This call takes the keys but leaves the window alone; the window is placed by the frame that
    // follows.
    EXPECT_EQ(app->paused_for(host), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              fmt::format("[hotkey] F1 registered (id=160)\n[hotkey] Ctrl+Alt+M registered (id={})\n", mode_id));
    EXPECT_EQ(hotkeys.registered, (std::vector<std::uint32_t>{160, mode_id}));
    host.native.calls.clear();
    run_frame(*app);
    EXPECT_NE(std::find(host.native.calls.begin(), host.native.calls.end(), "place 0,0 1920x1080 flags=0x0070"),
              host.native.calls.end())
        << ::testing::PrintToString(host.native.calls);

    // The rebound mode key acts; the old Shift+F1 identifier does not.
    hotkeys.queue = {{33554592, true}, {mode_id, true}};
    run_frame(*app);
    EXPECT_TRUE(app->modes().interactive);

    // Moved to the right monitor: placed there, styles untouched.
    host.game.game->rect = {2000, 100, 800, 600};
    EXPECT_EQ(app->paused_for(host), std::nullopt);
    host.native.calls.clear();
    run_frame(*app);
    // The game's left edge at 2000 lies beyond the left monitor, which is 1920 wide, so the window
    // takes the place and size of the one that starts there.
    EXPECT_EQ(host.native.calls.back(), "place 1920,0 2560x1440 flags=0x0050");

    // Another program in front, then the game minimised: hidden, the keys
    // given back, no frame.
    for (const GameView& away : {GameView{GameWindow{false, {2000, 100, 800, 600}}, InFront::Other},
                                 GameView{GameWindow{true, {2000, 100, 800, 600}}, InFront::Game}}) {
        host.game = away;
        // Cleared in each round, so that the first call must be this round's hiding and the last
        // one its showing.
        host.native.calls.clear();
        hotkeys.unregistered.clear();
        // In the second round the game is still reported in front, yet being minimised is enough
        // to pause.
        EXPECT_EQ(app->paused_for(host), std::optional(250ms));
        EXPECT_FALSE(app->keys_held());
        host.game = GameView{GameWindow{false, {2000, 100, 800, 600}}, InFront::Game};
        EXPECT_EQ(app->paused_for(host), std::nullopt);
        run_frame(*app);
        // Both keys are given back once and not again when the game returns, since then they are
        // registered anew.
        EXPECT_EQ(hotkeys.unregistered, (std::vector<std::uint32_t>{160, mode_id}));
        // Back: shown and raised again, keys held, no repeated console lines.
        EXPECT_EQ(host.native.calls.front(), "hide");
        EXPECT_EQ(host.native.calls.back(), "place 1920,0 2560x1440 flags=0x0050");
        EXPECT_TRUE(app->keys_held());
    }
    // All the calls above share one watch of the game; looking again does not start another.
    EXPECT_EQ(host.game_watches, 1);
}

TEST_F(FrameLoop, AutoCloseComesWhileHiddenToo) {
    tarv::OverlayApp::Options options;
    options.game_window = "The Tarv";
    options.auto_close = 1ms;
    auto app = tarv::OverlayApp::create(options, shared, hotkey_opener(), TINY_MAP, resources).value();
    std::this_thread::sleep_for(5ms);
    // No frame is run here: a hidden overlay gets none, so paused_for has to check the time
    // itself.
    app->paused_for(host);
    EXPECT_EQ(host.closes, 1);

    // Following no game, or in windowed mode, nothing is ever paused.
    for (const auto& [game, overlay_mode] : {std::pair{"", true}, std::pair{"The Tarv", false}}) {
        options.game_window = game;
        options.overlay_mode = overlay_mode;
        // The limit of 1 ms set above would otherwise close these apps as well.
        options.auto_close.reset();
        auto plain = tarv::OverlayApp::create(options, shared, hotkey_opener(), TINY_MAP, resources).value();
        EXPECT_EQ(plain->paused_for(host), std::nullopt);
        // With no game to wait for, the keys are taken at creation.
        EXPECT_TRUE(plain->keys_held());
    }
}

// "Updated to …" shows once after an update: until its time is up, counted
// from its first frame, or until the player closes it in interactive mode.
TEST_F(FrameLoop, UpdateBannerShowsUntilItsTimeOrItsClose) {
    // Builds the font atlas as well, because the banner's texts are drawn on the first frame. The
    // two lines of the notes also exercise the splitting at the line feed.
    const auto app_with_banner = [&](bool overlay_mode, std::chrono::milliseconds time) {
        tarv::OverlayApp::Options options;
        options.overlay_mode = overlay_mode;
        options.release_notes = tarv::ReleaseNotes{"2.0.0", "Faster map.\nFewer crashes."};
        options.banner_time = time;
        auto app = tarv::OverlayApp::create(options, shared, hotkey_opener(), TINY_MAP, resources);
        EXPECT_TRUE(app.has_value());
        build_font_atlas();
        return std::move(*app);
    };
    const auto banner_drawn = [] {
        const ImGuiWindow* window = ImGui::FindWindowByName("##update_banner");
        // The window object outlives its last drawing and is shared by the blocks below, so
        // finding it by name would not prove that this app drew it.
        return window != nullptr && window->Active;
    };

    {
        SCOPED_TRACE("its time");
        auto app = app_with_banner(true, 150ms);
        run_frame(*app);
        run_frame(*app);  // sized now: the first frame clips what it wraps
        ASSERT_TRUE(banner_drawn());
        EXPECT_EQ(drawn_text("##update_banner"), "Updatedto2.0.0Fastermap.Fewercrashes.");
        // Longer than the banner's 150 ms, and the time has been running since the first frame, so
        // the next frame must leave it out.
        std::this_thread::sleep_for(200ms);
        run_frame(*app);
        EXPECT_FALSE(banner_drawn());
        EXPECT_FALSE(app->banner_open());
    }
    {
        SCOPED_TRACE("closed");
        auto app = app_with_banner(false, 1h);  // windowed: interactive
        run_frame(*app);
        run_frame(*app);  // sized now
        ASSERT_TRUE(banner_drawn());
        EXPECT_NE(drawn_text("##update_banner").find("Close"), std::string::npos);
        const ImGuiWindow* window = ImGui::FindWindowByName("##update_banner");
        // The button is the last line, at the window's inner bottom left.
        ImGuiIO& io = ImGui::GetIO();
        // Six points inside the margins hits the button near its corner without depending on its
        // exact size.
        io.MousePos = ImVec2(window->Pos.x + tarv::UPDATE_BANNER_MARGIN + 6,
                             window->Pos.y + window->Size.y - tarv::UPDATE_BANNER_MARGIN - 6);
        // An ImGui button acts when the mouse is released over it, so the press and the release
        // each need a frame of their own.
        io.MouseDown[0] = true;
        run_frame(*app);
        io.MouseDown[0] = false;
        run_frame(*app);
        EXPECT_FALSE(app->banner_open());
        // The frame that saw the release had still drawn the banner; the one after it is the first
        // without.
        run_frame(*app);
        EXPECT_FALSE(banner_drawn());
    }
    {
        SCOPED_TRACE("no close button in click-through mode");
        auto app = app_with_banner(true, 1h);
        run_frame(*app);
        run_frame(*app);
        // The overlay starts click-through and could not receive the click, so the button must be
        // missing while the banner itself stays open.
        EXPECT_EQ(drawn_text("##update_banner").find("Close"), std::string::npos);
        EXPECT_TRUE(app->banner_open());
    }
}

}  // namespace
