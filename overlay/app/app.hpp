#pragma once
// The overlay's application record and the work the GUI thread does on every
// frame.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "overlay/app/frame_decisions.hpp"
#include "overlay/app/frame_log.hpp"
#include "overlay/app/held_keys.hpp"
#include "overlay/app/map_upload.hpp"
#include "overlay/service/shared_link.hpp"
#include "overlay/shell/gui_shell.hpp"
#include "overlay/native/hotkeys.hpp"
#include "overlay/map/map_texture.hpp"
#include "overlay/map/packed_map.hpp"
#include "overlay/native/game_window.hpp"
#include "overlay/native/window_control.hpp"
#include "overlay/views/view_glyphs.hpp"
#include "overlay/views/fonts.hpp"
#include "overlay/views/header_text.hpp"
#include "overlay/views/update_banner.hpp"

namespace tarv {

inline constexpr std::chrono::milliseconds REPAINT_INTERVAL{250};

class OverlayApp final : public ShellApp {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::optional<std::chrono::milliseconds> auto_close;
        bool overlay_mode = true;
        // The map's bytes are backed by the program file, so their pages can
        // go back to the system once uploaded; never for heap memory.
        bool release_map_pages = false;
        // Overlay mode: the window is shown, and the keys held, only while the
        // window whose title contains this is in front; empty follows no game.
        std::string game_window{};
        bool always_shown = false;
        KeyBinding key_views{0, HOTKEY_KEY_F1};
        KeyBinding key_mode{HOTKEY_SHIFT, HOTKEY_KEY_F1};
        FrameLog* frame_log = nullptr;  // outlives the app
        // Keeps the window out of screen captures; called once, before the
        // window is first shown. Empty: the window is captured like any other.
        std::function<Status(const NativeWindow&)> exclude_from_capture{};
        // The update this is the first start after: shown over the views
        // for `banner_time` from the first frame that draws it, or until
        // closed.
        std::optional<ReleaseNotes> release_notes{};
        std::chrono::milliseconds banner_time = UPDATE_BANNER_TIME;
    };

    // The application factory. First the hot keys: `open_hotkeys` yields the
    // process's manager (failing is fatal), and F1 and Shift+F1 are
    // registered on it. Then the map texture file `map`: one in hand is
    // checked now, and a damaged one is fatal; one still being unpacked is
    // awaited after the first frame, and if it fails to unpack or read, one
    // line says why and the overlay runs without the map. Its levels become
    // the texture "gateway-surface" right after the first frame, so the
    // window shows without waiting for them.
    static std::expected<std::unique_ptr<OverlayApp>, ShellError> create(
        const Options& options, SharedLinkHandle shared, const std::function<Result<HotkeyManager*>()>& open_hotkeys,
        MapFile map, ShellResources& resources);

    // Takes the snapshot the frame will draw, and has the fonts gain the
    // characters it brings before it is drawn.
    void before_frame(FrameHost& host) override;
    void frame(FrameHost& host) override;
    // Follows the game: hides the window and gives the keys back while it is
    // not in front, and pauses the frames then.
    std::optional<std::chrono::milliseconds> paused_for(FrameHost& host) override;
    // Uploads the map's levels once; asks for a frame then so the picture
    // shows at once.
    bool between_frames(FrameHost& host) override;

    // True once the map is uploaded, or given up.
    bool map_ready() const { return map_.done(); }
    // The map's texture once it is made, else 0 (also when given up).
    TextureId map_texture() const { return map_.texture(); }
    const OverlayModes& modes() const { return view_.modes; }
    float zoom() const { return view_.zoom; }
    bool follow_me() const { return view_.follow_me; }
    // The native window whose shape is kept, once the shell offered one.
    const std::optional<NativeWindow>& window_handle() const { return window_.handle; }
    // The passthrough last sent to the shell, if any.
    std::optional<bool> applied_passthrough() const { return window_.applied_passthrough; }
    bool shown() const { return game_.shown; }
    bool keys_held() const { return keys_.held(); }
    // The update's banner is still to be shown.
    bool banner_open() const { return banner_.notes.has_value(); }

private:
    // What the views show, and what the user changes in them.
    struct ViewState {
        OverlayModes modes;
        float zoom = 2.0f;
        bool follow_me = true;
        std::unique_ptr<ViewGlyphs> glyphs;
        LinkSnapshot snapshot;  // from before_frame to the end of the frame
    };
    // "Updated to …": until closed, or its time after it was first drawn.
    struct UpdateBanner {
        std::optional<ReleaseNotes> notes;
        std::chrono::milliseconds time{0};
        std::optional<Clock::time_point> first_drawn;
    };
    // Following the game: the window is on the screen only while the game's
    // window is in front (or always, when asked).
    struct GameFollowing {
        std::string title;  // empty: following no game
        bool always_shown = false;
        std::unique_ptr<GameWatch> watch;   // made on the first look
        bool shown = true;                  // on the screen, or to be once placed
        bool shown_again = false;           // placed, shown and raised by the next frame
        std::optional<ScreenRect> monitor;  // the game window's, while one exists
    };
    // The native window, kept in shape from the first handle the shell
    // offers to the end of the run.
    struct OverlayWindow {
        std::optional<NativeWindow> handle;
        std::unique_ptr<NativeWindowControl> control;  // of `handle`
        std::optional<bool> applied_passthrough;
        bool hidden_for_views = false;        // taken off the screen while the views are hidden
        std::optional<ScreenRect> placed_on;  // the game's monitor the window was last placed on
        std::function<Status(const NativeWindow&)> exclude_from_capture;  // until done
        bool capture_refused = false;                                     // then no frame shows the window
    };

    // The frame's decisions, made before anything is drawn.
    void apply_frame_input(FrameHost& host);
    void draw_background(FrameHost& host);
    void draw_views(FrameHost& host);
    void draw_banner();
    // Overlay mode only, in this order, after the frame's toggles.
    void sync_passthrough(FrameHost& host);
    void enforce_overlay_styles(FrameHost& host);
    // Overlay mode, while the views are hidden: the window off the screen.
    void hide_for_views(FrameHost& host);
    // False when the window could not be kept out of captures: the run fails.
    bool keep_out_of_captures(FrameHost& host);
    NativeWindowControl* window_control(FrameHost& host);

    Clock::time_point started_at_;
    std::optional<std::chrono::milliseconds> auto_close_;
    bool overlay_mode_ = true;
    SharedLinkHandle shared_;
    FrameLog* frame_log_ = nullptr;

    // Let go last to first: the game's watch first, the window's control
    // last.
    OverlayWindow window_;
    MapUpload map_;
    HeldKeys keys_;
    ViewState view_;
    UpdateBanner banner_;
    GameFollowing game_;
};

}  // namespace tarv
