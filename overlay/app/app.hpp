#pragma once
// The overlay's application record and the work the GUI thread does on every
// frame.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>

#include "overlay/app/frame_decisions.hpp"
#include "overlay/app/frame_log.hpp"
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
    bool map_ready() const { return !map_pending_ && !map_unpacking_; }
    // The map's texture once it is made, else 0 (also when given up).
    TextureId map_texture() const { return map_texture_; }
    const OverlayModes& modes() const { return modes_; }
    float zoom() const { return zoom_; }
    bool follow_me() const { return follow_me_; }
    // The native window whose shape is kept, once the shell offered one.
    const std::optional<NativeWindow>& window_handle() const { return window_handle_; }
    // The passthrough last sent to the shell, if any.
    std::optional<bool> applied_passthrough() const { return applied_passthrough_; }
    bool shown() const { return shown_; }
    bool keys_held() const { return keys_held_; }

private:
    // The frame's decisions, made before anything is drawn.
    void apply_frame_input(FrameHost& host);
    void draw_background(FrameHost& host);
    void draw_views(FrameHost& host);
    // Overlay mode only, in this order, after the frame's toggles.
    void sync_passthrough(FrameHost& host);
    void enforce_overlay_styles(FrameHost& host);
    // Overlay mode, while the views are hidden: the window off the screen.
    void hide_for_views(FrameHost& host);
    // False when the window could not be kept out of captures: the run fails.
    bool keep_out_of_captures(FrameHost& host);
    NativeWindowControl* window_control(FrameHost& host);
    void hold_keys(bool hold);
    // Waits for the unpacked map and reads it; false when it is given up.
    bool read_unpacked_map();

    Clock::time_point started_at_;
    std::optional<std::chrono::milliseconds> auto_close_;
    bool overlay_mode_ = true;
    OverlayModes modes_;
    float zoom_ = 2.0f;
    bool follow_me_ = true;
    std::optional<bool> applied_passthrough_;
    SharedLinkHandle shared_;
    TextureId map_texture_ = 0;
    std::optional<NativeWindow> window_handle_;

    HotkeyManager* hotkeys_ = nullptr;                     // the process's; outlives the app
    std::unique_ptr<NativeWindowControl> window_control_;  // of `window_handle`
    std::optional<MapFile> map_unpacking_;                 // until unpacked and read
    std::optional<MapTexture> map_pending_;                // until uploaded, its blocks in `map_unpacking_`
    bool release_map_pages_ = false;
    ImageSize map_size_;
    ShellResources* resources_ = nullptr;
    std::unique_ptr<ViewGlyphs> glyphs_;
    LinkSnapshot frame_snapshot_;  // from before_frame to the end of the frame

    std::string game_window_;  // empty: following no game
    bool always_shown_ = false;
    KeyBinding key_views_;
    KeyBinding key_mode_;
    KeyNames key_names_;  // of the two, as the texts name them
    FrameLog* frame_log_ = nullptr;
    std::function<Status(const NativeWindow&)> exclude_from_capture_;  // until done
    bool capture_refused_ = false;                                     // then no frame shows the window
    std::unique_ptr<GameWatch> game_watch_;
    bool shown_ = true;
    bool keys_held_ = false;
    bool shown_again_ = false;                           // placed, shown and raised by the next frame
    bool hidden_for_views_ = false;                      // taken off the screen while the views are hidden
    std::optional<ScreenRect> game_monitor_;             // while a game window exists
    std::optional<ScreenRect> placed_on_;                // the game's monitor the window was last placed on
    std::map<std::uint32_t, std::string> key_outcomes_;  // identifier -> its last console line
};

// Registers the two keys, printing a line for each on standard error:
// "[hotkey] {key} registered (id={id})" or "[hotkey] {key} FAILED: {error}".
// A key whose line would repeat the last one printed for it prints nothing
// (`last_lines`: identifier -> line), so a game that comes back again and
// again does not fill the console.
void register_overlay_hotkeys(HotkeyManager& manager, const KeyBinding& views, const KeyBinding& mode,
                              std::map<std::uint32_t, std::string>& last_lines);

}  // namespace tarv
