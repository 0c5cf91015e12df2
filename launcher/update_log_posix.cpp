#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "common/env.hpp"
#include "launcher/system/native_string.hpp"
#include "launcher/update_log.hpp"

namespace tarv::launcher {
namespace {

// A folder in which no file can be made: the log is then skipped, as any
// failure of the log is.
constexpr const char* NO_LOG_FOLDER = "/dev/null";

// Under the shared temporary folder another user may have made "Korvex" or
// "Overlay" first, as a link or a folder of theirs. Each is made here when
// missing and must then be a folder of this user, not a link, that nobody
// else can write to; otherwise the log would follow their link, or land
// where they can read and replace it.
bool own_private_folders(const std::filesystem::path& base) {
    std::filesystem::path folder = base;
    for (const char* part : {"Korvex", "Overlay"}) {
        folder /= part;
        (void)::mkdir(folder.c_str(), 0700);
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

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
        if (!own_private_folders(base)) return std::filesystem::path(NO_LOG_FOLDER) / "Korvex" / "Overlay";
    }
    return base / "Korvex" / "Overlay";
}

}  // namespace tarv::launcher
