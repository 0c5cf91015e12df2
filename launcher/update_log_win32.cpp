#include <system_error>

#include "common/env.hpp"
#include "launcher/system/native_string.hpp"
#include "launcher/update_log.hpp"

namespace tarv::launcher {

std::filesystem::path log_folder() {
    std::filesystem::path base;
    if (auto local = env_var("LOCALAPPDATA")) {
        base = path_from_utf8(*local);
    } else {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) base = ".";
    }
    return base / "Korvex" / "Overlay";
}

}  // namespace tarv::launcher
