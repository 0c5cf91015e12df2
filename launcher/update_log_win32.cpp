/*
 * Builds the Windows path of the launcher's log folder without creating it, falling back to the
 * temporary folder and then the working directory.
 */
#include <system_error>

#include "common/user_folders.hpp"
#include "launcher/update_log.hpp"

namespace tarv::launcher {

std::filesystem::path log_folder() {
    std::filesystem::path base;
    if (auto local = find_user_folders().local_state) {
        base = std::move(*local);
    } else {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) base = ".";
    }
    return base / "Korvex" / "Overlay";
}

}  // namespace tarv::launcher
