#pragma once
// Start-up configuration of the overlay program, resolved once before any
// thread or window exists from the executable's name, the environment and
// the command line (in that order; a later source overrides an earlier one).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/env.hpp"
#include "common/key_binding.hpp"
#include "common/user_folders.hpp"

namespace tarv {

// An executable whose file stem contains this is a preview build: windowed
// mode with mock data unless told otherwise.
inline constexpr std::string_view PREVIEW_MARKER = "overlay-preview";

inline constexpr std::string_view USAGE_LINE =
    "tarv-overlay-poc [--overlay|--windowed] [--mock] [--auto-close-ms N] [--harness-id ID] "
    "[--game-window TEXT] [--always-shown] [--hide-from-capture]";

// The overlay follows the top-level window whose title contains this.
inline constexpr std::string_view DEFAULT_GAME_WINDOW = "The Tarv";

struct StartupConfig {
    bool overlay_mode = true;
    bool mock = false;
    // Milliseconds; never 0 when present.
    std::optional<std::uint64_t> auto_close;
    std::optional<std::string> harness_id;
    std::string title;

    // Overlay mode: the window is shown only while the game's window (the
    // one whose title contains this) is in front; empty follows no game.
    std::string game_window = std::string(DEFAULT_GAME_WINDOW);
    // Shown whatever window is in front (a second monitor beside the game);
    // the hot keys still follow the game.
    bool always_shown = false;
    // Kept out of screen captures and streams where the system can do it;
    // where it cannot, the overlay does not start.
    bool hide_from_capture = false;
    KeyBinding key_views{0, HOTKEY_KEY_F1};
    KeyBinding key_mode{HOTKEY_SHIFT, HOTKEY_KEY_F1};

    // Read here once, before any thread starts, and handed down.
    std::optional<std::string> feed_url;   // OVERLAY_ME_URL
    std::optional<std::string> env_token;  // OVERLAY_TOKEN
    std::optional<std::string> frame_log;  // OVERLAY_FRAME_LOG, a file for the frame log
    UserFolders folders;                   // where the stored credentials live
    bool trace_startup = false;            // OVERLAY_TRACE_STARTUP=1
    // Tests only: the content scale from the start (OVERLAY_TEST_SCALE) and
    // one that arrives after the first frame (OVERLAY_TEST_RESCALE), each
    // between 0.5 and 4.
    std::optional<float> test_scale;
    std::optional<float> test_rescale;

    bool operator==(const StartupConfig&) const = default;
};

// "-h" or "--help" was given: print USAGE_LINE and end with status 0.
struct ConfigHelp {
    bool operator==(const ConfigHelp&) const = default;
};

// End with status 2 after printing "configuration error: {message}".
struct ConfigError {
    std::string message;

    bool operator==(const ConfigError&) const = default;
};

using ConfigOutcome = std::variant<StartupConfig, ConfigHelp, ConfigError>;

// Decimal unsigned 64-bit: one optional leading '+', then one or more digits
// and nothing else. 0 parses; callers decide whether it is allowed.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// True when the executable's file stem (its name without the last extension)
// contains PREVIEW_MARKER. An unknown path is not a preview build.
bool is_preview_executable(const std::optional<std::filesystem::path>& exe_path);

// The whole resolution, free of process state. `args` excludes the program
// name and holds UTF-8 text.
ConfigOutcome resolve_startup_config(const std::optional<std::filesystem::path>& exe_path, const EnvLookup& env,
                                     std::span<const std::string> args);

// Same, fed from this process: its executable path, its environment and its
// real command line.
ConfigOutcome resolve_startup_config_from_process(int argc, char** argv);

}  // namespace tarv
