/*
 * Turns the executable's name, the environment and the argument list into one settled
 * configuration, a request for help, or an error message. The resolver fills a single
 * `StartupConfig` in that order, so each later source overwrites the earlier one, and the first
 * bad value ends the pass with nothing of the half-filled result returned. Checks that depend on
 * the final values, and the window title, wait until the arguments are read. The resolver gets its
 * environment lookup and arguments passed in; a thin wrapper at the end supplies the real ones.
 */
#include "overlay/startup/startup_config.hpp"

#include <cstdlib>
#include <limits>

#include "common/env.hpp"
#include "common/utf8.hpp"
#include "common/process_args.hpp"

namespace tarv {
namespace {

// The id goes last in brackets: windowed mode with id 7 gives "Tarv Overlay POC (windowed) [7]".
std::string make_title(bool overlay_mode, const std::optional<std::string>& harness_id) {
    std::string title = overlay_mode ? "Tarv Overlay POC" : "Tarv Overlay POC (windowed)";
    if (harness_id) title += " [" + *harness_id + "]";
    return title;
}

// Text without a leading number converts to 0 and falls outside the range, and NaN fails both
// comparisons, so either counts as unset instead of stopping the start.
std::optional<float> test_scale(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const float scale = std::strtof(value->c_str(), nullptr);
    if (scale >= 0.5f && scale <= 4.0f) return scale;
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    // Only one sign is dropped: "+" alone is then empty, and "++5" fails at the second sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. The maximum
        // ends in 5: after 1844674407370955161 a digit 5 still fits, while for a 6 the limit drops
        // to 1844674407370955160 and the text is refused.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool is_preview_executable(const std::optional<std::filesystem::path>& exe_path) {
    if (!exe_path) return false;
    // path::stem keeps a leading dot that is the name's only one, as wanted.
    return native_to_text(exe_path->stem().native()).find(PREVIEW_MARKER) != std::string::npos;
}

ConfigOutcome resolve_startup_config(const std::optional<std::filesystem::path>& exe_path, const EnvLookup& env,
                                     std::span<const std::string> args) {
    const bool preview = is_preview_executable(exe_path);
    StartupConfig cfg;

    // The name sets only the default: any OVERLAY_TRANSPARENT value other than "0" puts even a
    // preview build in overlay mode.
    cfg.overlay_mode = !preview;
    if (const auto value = env("OVERLAY_TRANSPARENT")) cfg.overlay_mode = *value != "0";

    // A preview build always serves mock data, so its OVERLAY_MOCK is never read.
    cfg.mock = preview || env("OVERLAY_MOCK") == "1";

    // A malformed value fails here even if the command line would replace it.
    if (const auto value = env("OVERLAY_AUTOCLOSE_MS")) {
        const auto ms = parse_unsigned(*value);
        if (!ms) return ConfigError{"OVERLAY_AUTOCLOSE_MS must be a positive integer"};
        cfg.auto_close = ms;
    }

    if (const auto value = env("OVERLAY_GAME_WINDOW")) cfg.game_window = *value;
    // Only the exact text "1" switches these on. The command line has no opposite switch, so it
    // cannot turn them off again.
    cfg.always_shown = env("OVERLAY_ALWAYS_SHOWN") == "1";
    cfg.hide_from_capture = env("OVERLAY_HIDE_FROM_CAPTURE") == "1";
    for (auto [name, binding] : {std::pair{"OVERLAY_KEY_VIEWS", &cfg.key_views}, {"OVERLAY_KEY_MODE", &cfg.key_mode}}) {
        if (const auto value = env(name)) {
            const auto parsed = parse_key_binding(*value);
            if (!parsed) {
                return ConfigError{std::string(name) + " is not a key like F1, Shift+F1 or Ctrl+Alt+M: \"" + *value +
                                   "\""};
            }
            *binding = *parsed;
        }
    }
    // Compared after both variables are read, so a default can clash too: setting only
    // OVERLAY_KEY_VIEWS to Shift+F1 meets the default of `key_mode`.
    if (cfg.key_views == cfg.key_mode) {
        return ConfigError{"OVERLAY_KEY_VIEWS and OVERLAY_KEY_MODE name the same key: " +
                           key_binding_name(cfg.key_views)};
    }

    cfg.feed_url = env("OVERLAY_ME_URL");
    cfg.env_token = env("OVERLAY_TOKEN");
    cfg.frame_log = env("OVERLAY_FRAME_LOG");
    // An empty name counts as no frame log.
    if (cfg.frame_log && cfg.frame_log->empty()) cfg.frame_log.reset();
    cfg.folders = find_user_folders(env);
    cfg.trace_startup = env("OVERLAY_TRACE_STARTUP") == "1";
    cfg.test_scale = test_scale(env("OVERLAY_TEST_SCALE"));
    cfg.test_rescale = test_scale(env("OVERLAY_TEST_RESCALE"));

    // Repeated options are applied in turn, so the last one wins. Help returns at once, before
    // later arguments are looked at, but an environment error has already ended the call by then.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "-h" || arg == "--help") {
            return ConfigHelp{};
        } else if (arg == "--overlay") {
            cfg.overlay_mode = true;
        } else if (arg == "--windowed") {
            cfg.overlay_mode = false;
        } else if (arg == "--mock") {
            cfg.mock = true;
        } else if (arg == "--auto-close-ms") {
            if (!has_value) return ConfigError{"--auto-close-ms requires a value"};
            const auto ms = parse_unsigned(args[++i]);
            if (!ms) return ConfigError{"--auto-close-ms must be a positive integer"};
            cfg.auto_close = ms;
        } else if (arg == "--harness-id") {
            if (!has_value) return ConfigError{"--harness-id requires a value"};
            // The increment consumes the value, so the loop does not read it as an option. It is
            // taken as it stands: "--harness-id --mock" sets the id to "--mock" and leaves mock
            // data alone.
            cfg.harness_id = args[++i];
        } else if (arg == "--game-window") {
            if (!has_value) return ConfigError{"--game-window requires a value"};
            cfg.game_window = args[++i];
        } else if (arg == "--always-shown") {
            cfg.always_shown = true;
        } else if (arg == "--hide-from-capture") {
            cfg.hide_from_capture = true;
        } else {
            return ConfigError{"unknown argument: " + arg};
        }
    }

    // Checked only now, so a later --auto-close-ms can replace a 0 from the environment.
    if (cfg.auto_close && *cfg.auto_close == 0) {
        return ConfigError{"auto-close duration must be greater than zero"};
    }

    // Built last because the arguments may still change both inputs.
    cfg.title = make_title(cfg.overlay_mode, cfg.harness_id);
    return cfg;
}

ConfigOutcome resolve_startup_config_from_process(int argc, char** argv) {
    const auto args = process_arguments(argc, argv);
    return resolve_startup_config(current_executable_path(), env_var, args);
}

}  // namespace tarv
