#include "launcher/update_log.hpp"

#include <fmt/format.h>

#include "launcher/layout.hpp"

namespace tarv::launcher {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

std::string format_log_line(std::uint64_t seconds, std::string_view message) {
    return fmt::format("{} {}\n", seconds, message);
}

void append_log(FileSystem& fs, const std::filesystem::path& log_dir, std::string_view message) {
    const auto line = format_log_line(unix_seconds(std::chrono::system_clock::now()), message);
    (void)fs.append_file(log_dir / LOG_FILE, line);
}

}  // namespace tarv::launcher
