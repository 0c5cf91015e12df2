/*
 * Reads the environment through getenv, treating invalid UTF-8 like an unset variable, and finds
 * the executable by resolving the /proc/self/exe link, so it needs a mounted /proc.
 */
#include <cstdlib>
#include <system_error>

#include "common/env.hpp"
#include "common/utf8.hpp"

namespace tarv {

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

}  // namespace tarv
