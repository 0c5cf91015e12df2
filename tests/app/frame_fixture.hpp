#pragma once
// Frames of the overlay run against recording fakes: a shell that records its
// commands, a native window that records its calls, a queued hot-key source,
// and a headless ImGui context.

#include <gtest/gtest.h>
#include <imgui.h>

#include <deque>
#include <optional>
#include <span>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "overlay/app/app.hpp"
#include "overlay/native/window_control.hpp"
#include "overlay/views/fonts.hpp"

namespace tarv::testing {

// An 8 x 4 map texture: its four levels (8 x 4 down to 1 x 1), each level's
// blocks filled with the level's number.
inline const std::vector<std::uint8_t> TINY_MAP = [] {
    std::vector<std::vector<std::uint8_t>> levels;
    for (const std::size_t bytes : {16u, 8u, 8u, 8u}) {
        levels.emplace_back(bytes, static_cast<std::uint8_t>(levels.size()));
    }
    return write_map_texture({8, 4}, levels).value();
}();

// The native window's state and every call made on it, in order.
struct NativeLog {
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    std::optional<ScreenRect> monitor = ScreenRect{0, 0, 1920, 1080};
    std::vector<std::string> calls;
};

class RecordingWindow final : public NativeWindowControl {
public:
    explicit RecordingWindow(NativeLog& log) : log_(log) {}
    std::uint32_t read_style() override {
        log_.calls.push_back("read style");
        return log_.style;
    }
    std::uint32_t read_ex_style() override {
        log_.calls.push_back("read ex");
        return log_.ex_style;
    }
    void write_style(std::uint32_t style) override {
        log_.calls.push_back(fmt::format("style={:#010x}", style));
        log_.style = style;
    }
    void write_ex_style(std::uint32_t ex_style) override {
        log_.calls.push_back(fmt::format("ex={:#010x}", ex_style));
        log_.ex_style = ex_style;
    }
    std::optional<ScreenRect> nearest_monitor() override {
        log_.calls.push_back("monitor");
        return log_.monitor;
    }
    std::optional<ScreenRect> monitor_nearest_to(const ScreenRect& r) override {
        log_.calls.push_back(fmt::format("monitor near {},{}", r.left, r.top));
        // Two monitors side by side: left of x = 1920, and right of it.
        if (r.left + r.width / 2 >= 1920) return ScreenRect{1920, 0, 2560, 1440};
        return ScreenRect{0, 0, 1920, 1080};
    }
    void place_topmost(const ScreenRect& r, std::uint32_t flags) override {
        log_.calls.push_back(fmt::format("place {},{} {}x{} flags={:#06x}", r.left, r.top, r.width, r.height, flags));
    }
    void hide() override { log_.calls.push_back("hide"); }
    void set_mouse_passthrough(bool on) override { log_.calls.push_back(on ? "passthrough on" : "passthrough off"); }

private:
    NativeLog& log_;
};

inline constexpr std::uintptr_t SOME_HWND = 0x1234;

class RecordingHost final : public FrameHost {
public:
    bool f1 = false;
    bool shift = false;
    int closes = 0;
    std::vector<bool> passthrough_sent;
    std::vector<std::chrono::milliseconds> repaints;
    std::optional<ShellError> failure;
    NativeWindow offered{SOME_HWND, nullptr};
    int controls_opened = 0;
    NativeLog native;
    std::vector<FontBuilder> font_builds;  // every rebuild asked for

    bool f1_pressed() const override { return f1; }
    bool shift_held() const override { return shift; }
    void close() override { ++closes; }
    void fail(ShellError error) override {
        failure = std::move(error);
        ++closes;
    }
    void set_mouse_passthrough(bool on) override { passthrough_sent.push_back(on); }
    void request_repaint_after(std::chrono::milliseconds delay) override { repaints.push_back(delay); }
    NativeWindow native_window() const override { return offered; }
    std::unique_ptr<NativeWindowControl> control_window(const NativeWindow& handle) override {
        if (handle.window == 0) return nullptr;
        ++controls_opened;
        return std::make_unique<RecordingWindow>(native);
    }
    void rebuild_fonts(FontBuilder fonts) override { font_builds.push_back(std::move(fonts)); }
    // What the game's watch sees next; a test changes it between turns.
    GameView game;
    int game_watches = 0;
    std::unique_ptr<GameWatch> watch_game(const std::string&) override {
        ++game_watches;
        return std::make_unique<SeenGame>(game);
    }

private:
    class SeenGame final : public GameWatch {
    public:
        explicit SeenGame(const GameView& view) : view_(view) {}
        GameView look() override { return view_; }

    private:
        const GameView& view_;
    };
};

class RecordingResources final : public ShellResources {
public:
    struct Level {
        TextureId texture;
        int level, width, height;
        std::vector<std::uint8_t> blocks;
        bool operator==(const Level&) const = default;
    };
    std::vector<std::string> names;
    std::vector<Level> levels_uploaded;
    std::optional<std::string> refuse_compressed;  // the error of every compressed upload
    int wakes = 0;
    float content_scale() const override { return 1.0f; }
    std::function<void()> waker() override {
        return [this] { ++wakes; };
    }
    TextureId create_compressed_texture(std::string_view name, int, int, int) override {
        names.emplace_back(name);
        return 9;
    }
    Status upload_compressed_level(TextureId texture, int level, int width, int height,
                                   std::span<const std::uint8_t> blocks) override {
        if (refuse_compressed) return fail(*refuse_compressed);
        levels_uploaded.push_back({texture, level, width, height, {blocks.begin(), blocks.end()}});
        return {};
    }
};

class QueuedHotkeys final : public HotkeyManager {
public:
    std::deque<HotkeyEvent> queue;
    std::vector<std::uint32_t> registered;        // identifiers asked for, in order
    std::map<std::uint32_t, std::string> refuse;  // identifier -> error

    std::vector<std::uint32_t> unregistered;  // identifiers given back, in order

    Status register_hotkey(std::uint32_t modifiers, std::uint32_t key) override {
        const std::uint32_t id = hotkey_id(modifiers, key);
        registered.push_back(id);
        if (const auto it = refuse.find(id); it != refuse.end()) return fail(it->second);
        return {};
    }
    void unregister_hotkey(std::uint32_t modifiers, std::uint32_t key) override {
        unregistered.push_back(hotkey_id(modifiers, key));
    }
    std::optional<HotkeyEvent> try_next_event() override {
        if (queue.empty()) return std::nullopt;
        const HotkeyEvent event = queue.front();
        queue.pop_front();
        return event;
    }
};

// Frames run against a headless ImGui context: no window, no renderer.
class FrameLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 720);
        // The views' own fonts, as the shell gives them; a test that has the
        // fonts rebuilt leaves none behind that outlive the context.
        install_view_fonts(font_ranges, 1.0f);
        build_font_atlas();
    }
    void TearDown() override { ImGui::DestroyContext(); }

    static void build_font_atlas() {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }

    std::function<Result<HotkeyManager*>()> hotkey_opener() {
        return [this]() -> Result<HotkeyManager*> { return &hotkeys; };
    }

    std::unique_ptr<OverlayApp> make_app(bool overlay_mode, std::optional<std::chrono::milliseconds> auto_close = {}) {
        auto app = OverlayApp::create({auto_close, overlay_mode}, shared, hotkey_opener(), TINY_MAP, resources);
        EXPECT_TRUE(app.has_value());
        build_font_atlas();  // the creation installs the views' fonts
        return std::move(*app);
    }

    // As the shell does: the app's look ahead, then the frame.
    void run_frame(OverlayApp& app) {
        app.before_frame(host);
        ImGui::NewFrame();
        app.frame(host);
        ImGui::Render();
        host.f1 = false;
        host.shift = false;
    }

    GlyphRanges font_ranges;  // the context's atlas reads them when it builds
    SharedLinkHandle shared = std::make_shared<SharedLink>();
    QueuedHotkeys hotkeys;
    RecordingHost host;
    RecordingResources resources;
};

}  // namespace tarv::testing
