#include <system_error>

#include "common/env.hpp"
#include "launcher/system/native_string.hpp"
#include "launcher/update_log.hpp"

namespace tarv::launcher {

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
