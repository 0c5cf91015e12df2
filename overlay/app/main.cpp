// tarv-overlay-poc: the see-through map overlay.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>

#include <fmt/format.h>

#include "common/memory.hpp"
#include "overlay/assets/assets.hpp"
#include "overlay/service/link_worker.hpp"
#include "overlay/service/shared_link.hpp"
#include "overlay/app/app.hpp"
#include "overlay/app/frame_log.hpp"
#include "overlay/shell/startup_trace.hpp"
#include "overlay/shell/gui_shell.hpp"
#include "overlay/native/capture_exclusion.hpp"
#include "overlay/native/hotkeys.hpp"
#include "overlay/startup/startup_config.hpp"
#include "overlay/views/fonts.hpp"

namespace {

constexpr int EXIT_SHELL_FAILURE = 1;
constexpr int EXIT_CONFIGURATION = 2;
constexpr int EXIT_FATAL = 101;

int fatal(std::string_view message) {
    fmt::print(stderr, "fatal: {}\n", message);
    return EXIT_FATAL;
}

// Once the link worker runs, the program ends here: the worker is detached
// and may be inside a request, and static destructors and thread-local
// clean-up (curl's, the C++ runtime's) must not run under it. Waiting for it
// instead could keep a closed overlay alive for a request's whole time-out.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

tarv::WindowOptions window_options(const tarv::StartupConfig& config) {
    tarv::WindowOptions options;
    options.title = config.title;
    if (config.overlay_mode) {
        // The first overlay frame replaces this size by the monitor's.
        options.width = 1280;
        options.height = 720;
        options.transparent_framebuffer = true;
        options.decorated = false;
        options.activate_on_creation = false;
        options.visible_on_creation = false;
        options.mouse_passthrough = true;
        options.always_on_top = true;
        options.overlay_window = true;
    } else {
        options.width = 960;
        options.height = 680;
    }
    options.forced_scale = config.test_scale;
    options.later_scale = config.test_rescale;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    tarv::return_large_blocks_promptly();
    const auto outcome = tarv::resolve_startup_config_from_process(argc, argv);
    if (std::holds_alternative<tarv::ConfigHelp>(outcome)) {
        fmt::print("{}\n", tarv::USAGE_LINE);
        return 0;
    }
    if (const auto* error = std::get_if<tarv::ConfigError>(&outcome)) {
        fmt::print(stderr, "configuration error: {}\n", error->message);
        return EXIT_CONFIGURATION;
    }
    const auto& config = std::get<tarv::StartupConfig>(outcome);
    // Asked to stay out of captures where that cannot be done, the overlay
    // does not start: shown anyway, it would put the party's places on the
    // stream while the player believes them hidden.
    if (config.hide_from_capture) {
        if (const auto available = tarv::capture_exclusion_available(); !available) {
            fmt::print(stderr, "configuration error: --hide-from-capture (OVERLAY_HIDE_FROM_CAPTURE): {}\n",
                       available.error());
            return EXIT_CONFIGURATION;
        }
    }

    tarv::enable_startup_trace(config.trace_startup);
    // Unpacked while the window opens; awaited after the first frame.
    auto map = tarv::MapFile::unpack(tarv::assets::gateway_map_texture(), true);
    std::unique_ptr<tarv::FrameLog> frame_log;
    if (config.frame_log) frame_log = tarv::FrameLog::open(*config.frame_log);

    auto shared = std::make_shared<tarv::SharedLink>();
    if (auto spawned =
            tarv::spawn_link_worker(shared, {config.mock, config.feed_url, config.env_token, config.folders});
        !spawned) {
        fmt::print(stderr, "{}\n", spawned.error());
        end_process(EXIT_FATAL);  // the map is being unpacked on a thread of its own
    }

    tarv::OverlayApp::Options app_options;
    if (config.auto_close) app_options.auto_close = tarv::saturated_milliseconds(*config.auto_close);
    app_options.overlay_mode = config.overlay_mode;
    app_options.release_map_pages = true;
    app_options.game_window = config.game_window;
    app_options.always_shown = config.always_shown;
    app_options.key_views = config.key_views;
    app_options.key_mode = config.key_mode;
    app_options.frame_log = frame_log.get();
    if (config.hide_from_capture) app_options.exclude_from_capture = tarv::exclude_from_capture;

    const auto ran = tarv::run_gui_shell(
        window_options(config), tarv::build_view_fonts,
        [&](tarv::ShellResources& resources) -> std::expected<std::unique_ptr<tarv::ShellApp>, tarv::ShellError> {
            auto app =
                tarv::OverlayApp::create(app_options, shared, tarv::open_hotkey_manager, std::move(map), resources);
            if (!app) return std::unexpected(app.error());
            return std::move(*app);
        });
    if (!ran) {
        if (ran.error().kind == tarv::ShellError::Kind::fatal) end_process(fatal(ran.error().message));
        fmt::print(stderr, "Error: {}\n", ran.error().message);
        end_process(EXIT_SHELL_FAILURE);
    }
    end_process(0);
}
