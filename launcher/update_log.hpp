#pragma once
// The launcher's log: one line per run, appended to "updater.log".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/system/file_system.hpp"

namespace tarv::launcher {

inline constexpr std::string_view LOG_FILE = "updater.log";
// What the overlay writes to its standard output and error when the launcher
// has no standard handles to hand on (started from Explorer), beside the
// launcher's log; the previous run's file is kept under the second name.
inline constexpr std::string_view OVERLAY_LOG_FILE = "overlay.log";
inline constexpr std::string_view OVERLAY_PREVIOUS_LOG_FILE = "overlay.previous.log";
inline constexpr std::uint64_t OVERLAY_LOG_LIMIT = 1024 * 1024;
// Ends a kept file that was cut at the limit.
inline constexpr std::string_view OVERLAY_LOG_CUT_NOTE = "\n[cut at 1 MiB by the launcher]\n";

// The user's local state folder (UserFolders::local_state), or the
// temporary folder without one, then "Korvex" and "Overlay".
std::filesystem::path log_folder();

// Whole seconds since 1970, 0 for a clock that reads earlier.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);

// The message as one line of valid UTF-8: invalid sequences become U+FFFD;
// control characters and Unicode's line breaks are written as "\\x0a" or
// "\\u{2028}". Messages carry text from outside (a manifest's artifact
// location, a server's redirect), which must not forge log lines.
std::string escape_log_text(std::string_view message);

// "{seconds} {message}\n", the message escaped.
std::string format_log_line(std::uint64_t seconds, std::string_view message);

// Appends one line stamped with the current time; every failure is ignored.
void append_log(FileSystem& fs, const std::filesystem::path& log_dir, std::string_view message);

// Moves the last run's OVERLAY_LOG_FILE aside as OVERLAY_PREVIOUS_LOG_FILE
// (replacing the one before), cut to OVERLAY_LOG_LIMIT bytes with the note
// at its end when it is longer, and returns the path for this run's file.
// The launcher ends while the overlay runs on, so it cannot cap a run's
// file as it grows; the overlay writes one line per change or failure, and
// this keeps what stays on the disk bounded. Failures are ignored: the
// overlay's start empties the file either way.
std::filesystem::path prepare_overlay_log(FileSystem& fs, const std::filesystem::path& log_dir);

}  // namespace tarv::launcher
