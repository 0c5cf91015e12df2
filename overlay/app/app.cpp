#include "overlay/app/app.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "common/memory.hpp"
#include "overlay/app/frame_log.hpp"
#include "overlay/shell/startup_trace.hpp"
#include "overlay/views/overlay_windows.hpp"

namespace tarv {

void register_overlay_hotkeys(HotkeyManager& manager, const KeyBinding& views, const KeyBinding& mode,
                              std::map<std::uint32_t, std::string>& last_lines) {
    for (const KeyBinding& key : {views, mode}) {
        const auto ok = manager.register_hotkey(key.modifiers, key.key);
        std::string line = ok ? fmt::format("[hotkey] {} registered (id={})\n", key_binding_name(key), key.id())
                              : fmt::format("[hotkey] {} FAILED: {}\n", key_binding_name(key), ok.error());
        std::string& last = last_lines[key.id()];
        if (line == last) continue;
        fmt::print(stderr, "{}", line);
        last = std::move(line);
    }
    // The Windows C runtime buffers a redirected stderr until the process
    // ends; whoever reads these lines wants them now.
    std::fflush(stderr);
}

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
    if (texture) app->map_size_ = texture->size;
    app->started_at_ = Clock::now();
    app->auto_close_ = options.auto_close;
    app->shared_ = std::move(shared);
    app->overlay_mode_ = options.overlay_mode;
    app->modes_.interactive = !options.overlay_mode;
    app->hotkeys_ = *hotkeys;
    app->map_pending_ = std::move(texture);
    if (!app->map_pending_) app->map_unpacking_.emplace(std::move(map));
    app->release_map_pages_ = options.release_map_pages;
    app->resources_ = &resources;
    app->glyphs_ = std::make_unique<ViewGlyphs>(resources.content_scale());
    app->key_views_ = options.key_views;
    app->key_mode_ = options.key_mode;
    app->key_names_ = key_names(options.key_views, options.key_mode);
    app->frame_log_ = options.frame_log;
    app->exclude_from_capture_ = options.exclude_from_capture;
    // Following a game, the window stays off the screen and the keys stay
    // with the other programs until the game is found in front.
    if (follows_game) {
        app->game_window_ = options.game_window;
        app->always_shown_ = options.always_shown;
        app->shown_ = false;
    } else {
        app->hold_keys(true);
    }
    return app;
}

void OverlayApp::before_frame(FrameHost& host) {
    frame_snapshot_ = shared_->snapshot();
    if (glyphs_->update(frame_snapshot_)) {
        host.rebuild_fonts([glyphs = glyphs_.get()](ImFontAtlas& atlas, GlyphRanges& ranges, float scale) {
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
        if (modes_.visible) {
            enforce_overlay_styles(host);
        } else {
            hide_for_views(host);
        }
    }
    host.request_repaint_after(REPAINT_INTERVAL);

    draw_background(host);
    if (modes_.visible) draw_views(host);
    frame_snapshot_ = {};
}

void OverlayApp::apply_frame_input(FrameHost& host) {
    ToggleRequests requests;
    if (host.f1_pressed()) requests.add_window_f1(host.shift_held());
    while (auto event = hotkeys_->try_next_event()) requests.add_hotkey(*event, key_views_.id(), key_mode_.id());
    modes_ = apply_toggles(modes_, requests);
}

void OverlayApp::draw_background(FrameHost& host) {
    const ViewRequests bar = draw_background_panel(overlay_mode_, modes_.visible, key_names_);
    if (bar.toggle_visible) modes_.visible = !modes_.visible;
    if (bar.quit) host.close();
}

bool OverlayApp::read_unpacked_map() {
    // Found only now, with the window up: the overlay is useful without its
    // map, so the damage is reported and the rest runs on.
    auto file = map_unpacking_->get();
    auto texture = file ? read_map_texture(*file) : Result<MapTexture>(fail(file.error()));
    if (!texture) {
        fmt::print(stderr, "bundled Gateway map: {}; the overlay runs without the map\n", texture.error());
        std::fflush(stderr);
        map_unpacking_.reset();
        return false;
    }
    map_size_ = texture->size;
    map_pending_ = std::move(*texture);
    return true;
}

bool OverlayApp::between_frames(FrameHost& host) {
    if (map_ready()) return false;
    if (!map_pending_ && !read_unpacked_map()) return false;
    // After the first frame rather than before it: the upload copies the
    // blocks (43 MiB for the map) into the driver.
    const std::vector<MapLevel>& levels = map_pending_->levels;
    map_texture_ = resources_->create_compressed_texture("gateway-surface", map_size_.width, map_size_.height,
                                                         static_cast<int>(levels.size()));
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const MapLevel& level = levels[i];
        if (auto ok = resources_->upload_compressed_level(map_texture_, static_cast<int>(i), level.width, level.height,
                                                          level.blocks);
            !ok) {
            host.fail(ShellError::shell(fmt::format("map texture: {}", ok.error())));
            map_pending_.reset();
            map_unpacking_.reset();
            return false;
        }
        // The driver holds its own copy now; unpacked blocks go with the
        // MapFile below.
        if (release_map_pages_ && !map_unpacking_) release_pages(level.blocks.data(), level.blocks.size());
    }
    map_pending_.reset();
    map_unpacking_.reset();
    trace_startup("map-uploaded");
    return true;
}

void OverlayApp::draw_views(FrameHost& host) {
    // The lock was held for the copy alone (before_frame); drawing works on
    // the snapshot. Until its levels are uploaded, the map is drawn without
    // its picture.
    const MapPicture picture =
        map_texture_ != 0 ? MapPicture{map_texture_, map_size_.width, map_size_.height} : MapPicture{};
    if (draw_overlay_views(modes_.interactive, zoom_, follow_me_, picture, frame_snapshot_, key_names_).quit)
        host.close();
}

void OverlayApp::sync_passthrough(FrameHost& host) {
    if (const auto send = passthrough_to_send(modes_, applied_passthrough_)) {
        host.set_mouse_passthrough(*send);
        applied_passthrough_ = *send;
    }
}

NativeWindowControl* OverlayApp::window_control(FrameHost& host) {
    // The first handle the shell offers is kept for the rest of the run.
    if (!window_handle_) {
        const NativeWindow offered = host.native_window();
        if (auto control = host.control_window(offered)) {
            window_handle_ = offered;
            window_control_ = std::move(control);
        }
    }
    return window_control_.get();
}

void OverlayApp::enforce_overlay_styles(FrameHost& host) {
    NativeWindowControl* control = window_control(host);
    if (control == nullptr) return;
    const std::optional<ScreenRect> game_monitor =
        game_monitor_ ? control->monitor_nearest_to(*game_monitor_) : std::nullopt;
    const Placement placement = overlay_placement(shown_again_ || hidden_for_views_, game_monitor, placed_on_);
    restore_overlay_shape(*control, placement.monitor, placement.place);
    if (placement.place) placed_on_ = placement.monitor;
    shown_again_ = false;
    hidden_for_views_ = false;
}

void OverlayApp::hide_for_views(FrameHost& host) {
    // No view shows: nothing of the overlay stays on the screen, so the
    // compositor can hand the game the screen directly again, and no
    // invisible window takes a click.
    if (hidden_for_views_) return;
    NativeWindowControl* control = window_control(host);
    if (control == nullptr) return;
    control->hide();
    hidden_for_views_ = true;
}

std::optional<std::chrono::milliseconds> OverlayApp::paused_for(FrameHost& host) {
    if (game_window_.empty()) return std::nullopt;
    // The timer runs while hidden too: a run that is told to end, ends.
    if (auto_close_due(auto_close_, Clock::now() - started_at_)) {
        host.close();
        return REPAINT_INTERVAL;
    }
    if (!game_watch_) game_watch_ = host.watch_game(game_window_);
    const GameView view = game_watch_ ? game_watch_->look() : GameView{};
    const Presence presence = overlay_presence(true, always_shown_, view);
    game_monitor_.reset();
    if (view.game) game_monitor_ = view.game->rect;
    hold_keys(presence.keys_held);
    if (presence.shown != shown_) {
        shown_ = presence.shown;
        if (shown_) {
            shown_again_ = true;
        } else if (NativeWindowControl* control = window_control(host)) {
            control->hide();
        }
    }
    // Hidden, nothing changes on the screen until the game is back, and one
    // look per repaint interval brings it back within one.
    if (!shown_) return REPAINT_INTERVAL;
    return std::nullopt;
}

bool OverlayApp::keep_out_of_captures(FrameHost& host) {
    if (capture_refused_) return false;
    if (!exclude_from_capture_) return true;
    // An overlay-mode window is first shown by this frame's placement, so
    // it is never seen by a capture.
    const NativeWindow window = host.native_window();
    if (window.window == 0) return true;
    const Status done = exclude_from_capture_(window);
    exclude_from_capture_ = nullptr;
    if (done) return true;
    capture_refused_ = true;
    host.fail(ShellError::shell(fmt::format("keeping the window out of screen captures: {}", done.error())));
    return false;
}

void OverlayApp::hold_keys(bool hold) {
    if (hold == keys_held_) return;
    keys_held_ = hold;
    if (hold) {
        register_overlay_hotkeys(*hotkeys_, key_views_, key_mode_, key_outcomes_);
        return;
    }
    hotkeys_->unregister_hotkey(key_views_.modifiers, key_views_.key);
    hotkeys_->unregister_hotkey(key_mode_.modifiers, key_mode_.key);
}

}  // namespace tarv
