#pragma once
// The GUI shell: one native window with an OpenGL 3.3 context and Dear ImGui,
// driven by repaint requests instead of a continuous loop. The application
// sees it only through `FrameHost`, so the frame logic runs against a
// recording fake in tests.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

#include "overlay/native/native_window.hpp"
#include "overlay/shell/font_atlases.hpp"
#include "overlay/views/texture_id.hpp"

struct ImFontAtlas;

namespace tarv {

class NativeWindowControl;
class GameWatch;

struct WindowOptions {
    std::string title;
    int width = 960;  // inner size, in points
    int height = 680;
    bool transparent_framebuffer = false;
    bool decorated = true;
    bool activate_on_creation = true;
    bool visible_on_creation = true;
    bool mouse_passthrough = false;
    bool always_on_top = false;
    // The overlay's window: kept above the game by the overlay itself rather
    // than by a window manager, and cut down to what is drawn while no
    // compositing manager shows its see-through parts.
    bool overlay_window = false;
    // Tests only: the content scale whatever the monitors say, and one that
    // arrives after the first frame as if the window had moved to a monitor
    // that has it (Xvfb cannot move a window between monitors).
    std::optional<float> forced_scale;
    std::optional<float> later_scale;
};

// Why a run ended before its window closed. Made by the two functions below,
// so each call site names its kind.
struct ShellError {
    enum class Kind {
        shell,  // the shell, or the app's work in a frame, failed
        // A step of the application's creation failed (damaged program
        // file, no hot-key facility): `main` ends as on any fatal error.
        fatal,
    };
    static ShellError shell(std::string message) { return {Kind::shell, std::move(message)}; }
    static ShellError fatal(std::string message) { return {Kind::fatal, std::move(message)}; }

    Kind kind = Kind::shell;
    std::string message;
};

class FrameHost {
public:
    virtual ~FrameHost() = default;

    virtual bool f1_pressed() const = 0;
    virtual bool shift_held() const = 0;
    virtual void close() = 0;
    // Closes the window and makes the shell's run fail with `error`.
    virtual void fail(ShellError error) = 0;
    virtual void set_mouse_passthrough(bool on) = 0;
    // Whether the window's see-through parts show what lies below it (a
    // compositing manager runs); without, they would show black.
    virtual bool composited() { return true; }
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
    virtual NativeWindow native_window() const = 0;
    // Native control of a window this shell offered; nothing when `handle`
    // names no window of this platform's kind.
    virtual std::unique_ptr<NativeWindowControl> control_window(const NativeWindow& handle) = 0;
    // A watch for the game's window (the top-level window whose title
    // contains `title_part`); nothing when the platform offers none.
    virtual std::unique_ptr<GameWatch> watch_game(const std::string& title_part) = 0;
    // From now on the fonts are built by `fonts`, at the window's content
    // scale: before the coming frame, and again whenever the scale changes.
    // Only from ShellApp::before_frame, while no frame is open.
    virtual void rebuild_fonts(FontBuilder fonts) = 0;
};

// What the application factory may use while it builds the application.
class ShellResources {
public:
    virtual ~ShellResources() = default;
    // Physical pixels per logical point of the window's monitor.
    virtual float content_scale() const = 0;
    // A function that any thread may call to wake the shell for the app's
    // between-frames work, without drawing a frame.
    virtual std::function<void()> waker() = 0;
    // A texture of BC1 (DXT1, opaque) blocks with `levels` mip levels,
    // sampled with trilinear filtering (one level finer than usual) once
    // every level is in. Each level is uploaded on its own, so the caller can
    // let go of its source bytes before the next; a driver without S3TC
    // fails the upload.
    virtual TextureId create_compressed_texture(std::string_view name, int width, int height, int levels) = 0;
    virtual Status upload_compressed_level(TextureId texture, int level, int width, int height,
                                           std::span<const std::uint8_t> blocks) = 0;
};

class ShellApp {
public:
    virtual ~ShellApp() = default;
    // Right before each frame, while none is open: the one place where the
    // app may have the fonts rebuilt for what the frame will draw.
    virtual void before_frame(FrameHost& host) { (void)host; }
    virtual void frame(FrameHost& host) = 0;
    // Asked on every wake-up of the loop, before anything else. A duration
    // means the app is off the screen: no frame runs, and the loop asks
    // again after at most that long (or on the next event).
    virtual std::optional<std::chrono::milliseconds> paused_for(FrameHost& host) {
        (void)host;
        return std::nullopt;
    }
    // Work done between frames whenever the shell wakes (see
    // ShellResources::waker). Yields true when a frame should follow at once.
    virtual bool between_frames(FrameHost& host) {
        (void)host;
        return false;
    }
};

using AppFactory = std::function<std::expected<std::unique_ptr<ShellApp>, ShellError>(ShellResources&)>;

// Runs until the window closes. Logical points are scaled by the monitor's
// content scale; a window moved to a monitor of another scale follows it, its
// fonts rasterised anew at that scale. `fonts` runs on a thread of its own
// while the window opens (rasterising costs about as much as opening the
// window); a later build that fails keeps the fonts in use.
std::expected<void, ShellError> run_gui_shell(const WindowOptions& options, const FontBuilder& fonts,
                                              const AppFactory& factory);

}  // namespace tarv
