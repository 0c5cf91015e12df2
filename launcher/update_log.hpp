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

// The base folder of the log from the environment (platform rules), then
// "Korvex" and "Overlay".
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

}  // namespace tarv::launcher
