#include "overlay/app/app.hpp"

#include <fmt/format.h>

#include "overlay/app/frame_log.hpp"
#include "overlay/views/overlay_windows.hpp"

namespace tarv {

std::expected<std::unique_ptr<OverlayApp>, ShellError> OverlayApp::create(
    const Options& options, SharedLinkHandle shared, const std::function<Result<HotkeyManager*>()>& open_hotkeys,
    MapFile map, ShellResources& resources) {
    auto hotkeys = open_hotkeys();
    if (!hotkeys) return std::unexpected(ShellError::fatal(fmt::format("hotkey mgr: {}", hotkeys.error())));
    const bool follows_game = options.overlay_mode && !options.game_window.empty();

    // The map is part of the program file, so a map in hand that does not
    // read means a damaged program: fatal, not a shell failure.
    std::optional<MapTexture> texture;
    if (map.in_hand()) {
        auto file = map.get();
        auto read = read_map_texture(*file);
        if (!read) return std::unexpected(ShellError::fatal(fmt::format("bundled Gateway map: {}", read.error())));
        texture = std::move(*read);
    }
    install_view_style();

    auto app = std::make_unique<OverlayApp>();
    app->started_at_ = Clock::now();
    app->auto_close_ = options.auto_close;
    app->overlay_mode_ = options.overlay_mode;
    app->shared_ = std::move(shared);
    app->frame_log_ = options.frame_log;
    app->map_ = MapUpload(std::move(texture), std::move(map), options.release_map_pages, resources);
    app->keys_ = HeldKeys(**hotkeys, options.key_views, options.key_mode);
    app->view_.modes.interactive = !options.overlay_mode;
    app->view_.glyphs = std::make_unique<ViewGlyphs>(resources.content_scale());
    app->window_.exclude_from_capture = options.exclude_from_capture;
    app->banner_.notes = options.release_notes;
    app->banner_.time = options.banner_time;
    // Following a game, the window stays off the screen and the keys stay
    // with the other programs until the game is found in front.
    if (follows_game) {
        app->game_.title = options.game_window;
        app->game_.always_shown = options.always_shown;
        app->game_.shown = false;
    } else {
        app->keys_.hold(true);
    }
    return app;
}

void OverlayApp::before_frame(FrameHost& host) {
    view_.snapshot = shared_->snapshot();
    if (view_.glyphs->update(view_.snapshot)) {
        host.rebuild_fonts([glyphs = view_.glyphs.get()](ImFontAtlas& atlas, GlyphRanges& ranges, float scale) {
            return glyphs->build(atlas, ranges, scale);
        });
    }
}

void OverlayApp::frame(FrameHost& host) {
    if (auto_close_due(auto_close_, Clock::now() - started_at_)) {
        host.close();
        return;
    }
    if (frame_log_ != nullptr) frame_log_->record(Clock::now(), shared_->snapshot().state);
    if (!keep_out_of_captures(host)) return;
    apply_frame_input(host);
    if (overlay_mode_) {
        sync_passthrough(host);
        if (view_.modes.visible) {
            enforce_overlay_styles(host);
        } else {
            hide_for_views(host);
        }
    }
    host.request_repaint_after(REPAINT_INTERVAL);

    draw_background(host);
    if (view_.modes.visible) draw_views(host);
    view_.snapshot = {};
}

void OverlayApp::apply_frame_input(FrameHost& host) {
    ToggleRequests requests;
    if (host.f1_pressed()) requests.add_window_f1(host.shift_held());
    keys_.take_presses(requests);
    view_.modes = apply_toggles(view_.modes, requests);
}

void OverlayApp::draw_background(FrameHost& host) {
    const ViewRequests bar = draw_background_panel(overlay_mode_, view_.modes.visible, keys_.names());
    if (bar.toggle_visible) view_.modes.visible = !view_.modes.visible;
    if (bar.quit) host.close();
}

bool OverlayApp::between_frames(FrameHost& host) {
    const Result<bool> uploaded = map_.upload();
    if (!uploaded) {
        host.fail(ShellError::shell(fmt::format("map texture: {}", uploaded.error())));
        return false;
    }
    return *uploaded;
}

void OverlayApp::draw_views(FrameHost& host) {
    // The lock was held for the copy alone (before_frame); drawing works on
    // the snapshot. Until its levels are uploaded, the map is drawn without
    // its picture.
    const ViewRequests requests = draw_overlay_views(view_.modes.interactive, view_.zoom, view_.follow_me,
                                                     map_.picture(), view_.snapshot, keys_.names());
    if (requests.quit) host.close();
    draw_banner();
}

void OverlayApp::draw_banner() {
    if (!banner_.notes) return;
    // Its time runs from when the player could first see it: a start behind
    // the game, or with the views hidden, does not use it up.
    const auto now = Clock::now();
    if (!banner_.first_drawn) banner_.first_drawn = now;
    if (now - *banner_.first_drawn >= banner_.time || draw_update_banner(*banner_.notes, view_.modes.interactive)) {
        banner_.notes.reset();
    }
}

void OverlayApp::sync_passthrough(FrameHost& host) {
    if (const auto send = passthrough_to_send(view_.modes, window_.applied_passthrough)) {
        host.set_mouse_passthrough(*send);
        window_.applied_passthrough = *send;
    }
}

NativeWindowControl* OverlayApp::window_control(FrameHost& host) {
    // The first handle the shell offers is kept for the rest of the run.
    if (!window_.handle) {
        const NativeWindow offered = host.native_window();
        if (auto control = host.control_window(offered)) {
            window_.handle = offered;
            window_.control = std::move(control);
        }
    }
    return window_.control.get();
}

void OverlayApp::enforce_overlay_styles(FrameHost& host) {
    NativeWindowControl* control = window_control(host);
    if (control == nullptr) return;
    const std::optional<ScreenRect> game_monitor =
        game_.monitor ? control->monitor_nearest_to(*game_.monitor) : std::nullopt;
    const Placement placement =
        overlay_placement(game_.shown_again || window_.hidden_for_views, game_monitor, window_.placed_on);
    restore_overlay_shape(*control, placement.monitor, placement.place);
    if (placement.place) window_.placed_on = placement.monitor;
    game_.shown_again = false;
    window_.hidden_for_views = false;
}

void OverlayApp::hide_for_views(FrameHost& host) {
    // No view shows: nothing of the overlay stays on the screen, so the
    // compositor can hand the game the screen directly again, and no
    // invisible window takes a click.
    if (window_.hidden_for_views) return;
    NativeWindowControl* control = window_control(host);
    if (control == nullptr) return;
    control->hide();
    window_.hidden_for_views = true;
}

std::optional<std::chrono::milliseconds> OverlayApp::paused_for(FrameHost& host) {
    if (game_.title.empty()) return std::nullopt;
    // The timer runs while hidden too: a run that is told to end, ends.
    if (auto_close_due(auto_close_, Clock::now() - started_at_)) {
        host.close();
        return REPAINT_INTERVAL;
    }
    if (!game_.watch) game_.watch = host.watch_game(game_.title);
    const GameView view = game_.watch ? game_.watch->look() : GameView{};
    const Presence presence = overlay_presence(true, game_.always_shown, view);
    game_.monitor.reset();
    if (view.game) game_.monitor = view.game->rect;
    keys_.hold(presence.keys_held);
    if (presence.shown != game_.shown) {
        game_.shown = presence.shown;
        if (game_.shown) {
            game_.shown_again = true;
        } else if (NativeWindowControl* control = window_control(host)) {
            control->hide();
        }
    }
    // Hidden, nothing changes on the screen until the game is back, and one
    // look per repaint interval brings it back within one.
    if (!game_.shown) return REPAINT_INTERVAL;
    return std::nullopt;
}

bool OverlayApp::keep_out_of_captures(FrameHost& host) {
    if (window_.capture_refused) return false;
    if (!window_.exclude_from_capture) return true;
    // An overlay-mode window is first shown by this frame's placement, so
    // it is never seen by a capture.
    const NativeWindow window = host.native_window();
    if (window.window == 0) return true;
    const Status done = window_.exclude_from_capture(window);
    window_.exclude_from_capture = nullptr;
    if (done) return true;
    window_.capture_refused = true;
    host.fail(ShellError::shell(fmt::format("keeping the window out of screen captures: {}", done.error())));
    return false;
}

}  // namespace tarv
