/*
 * Takes the install folder's lock file through the FileSystem and gives it back at most once:
 * release() serves the destructor and move assignment alike, and an empty lock_ marks a lock
 * already released or moved from.
 */
#include "launcher/install/update_lock.hpp"

#include <utility>

#include <fmt/format.h>

#include "launcher/install/install_layout.hpp"
#include "launcher/system/process.hpp"

namespace tarv::launcher {

std::optional<UpdateLock> UpdateLock::try_acquire(FileSystem& fs, const std::filesystem::path& install_dir) {
    auto path = install_dir / LOCK_FILE;
    auto lock = fs.lock_file(path, fmt::format("{}\n", current_process_id()));
    if (!lock) return std::nullopt;
    return UpdateLock(std::move(lock), std::move(path));
}

UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
    if (this != &other) {
        // Overwriting lock_ alone would skip remove_and_unlock() for the lock held until now.
        release();
        lock_ = std::move(other.lock_);
        path_ = std::move(other.path_);
    }
    return *this;
}

UpdateLock::~UpdateLock() { release(); }

void UpdateLock::release() {
    if (!lock_) return;
    lock_->remove_and_unlock();
    lock_.reset();
}

}  // namespace tarv::launcher
