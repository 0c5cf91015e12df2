#pragma once
// The launcher's log: one line per run, appended to "updater.log".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/file_system.hpp"

namespace tarv::launcher {

// Whole seconds since 1970, 0 for a clock that reads earlier.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);

// "{seconds} {message}\n".
std::string format_log_line(std::uint64_t seconds, std::string_view message);

// Appends one line stamped with the current time; every failure is ignored.
void append_log(FileSystem& fs, const std::filesystem::path& log_dir, std::string_view message);

}  // namespace tarv::launcher
