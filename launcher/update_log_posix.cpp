#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "common/user_folders.hpp"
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
    std::filesystem::path base;
    if (auto state = find_user_folders().local_state) {
        base = std::move(*state);
    } else {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        if (!own_private_folders(base)) return std::filesystem::path(NO_LOG_FOLDER) / "Korvex" / "Overlay";
    }
    return base / "Korvex" / "Overlay";
}

}  // namespace tarv::launcher
