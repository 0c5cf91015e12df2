#include <system_error>

#include "common/env.hpp"
#include "launcher/layout.hpp"
#include "launcher/native.hpp"

namespace tarv::launcher {

std::string_view executable_suffix() { return ""; }

std::string_view release_platform() { return "linux-x86_64"; }

std::filesystem::path log_folder() {
    // LOCALAPPDATA still wins so one setting moves the log on both systems;
    // then the XDG state folder, which must be absolute to count.
    std::filesystem::path base;
    if (auto local = env_var("LOCALAPPDATA")) {
        base = path_from_utf8(*local);
    } else if (auto state = env_var("XDG_STATE_HOME"); state && !state->empty() && state->front() == '/') {
        base = path_from_utf8(*state);
    } else if (auto home = env_var("HOME"); home && !home->empty()) {
        base = path_from_utf8(*home) / ".local" / "state";
    } else {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
    }
    return base / "Korvex" / "Overlay";
}

}  // namespace tarv::launcher
