/*
 * Makes an exclusively created file stand for the lock: moves hand over the duty to delete it, and
 * release or destruction carries it out once.
 */
#include "launcher/update_lock.hpp"

#include <utility>

#include <fmt/format.h>

#include "launcher/layout.hpp"
#include "launcher/process.hpp"

namespace tarv::launcher {

std::optional<UpdateLock> UpdateLock::try_acquire(FileSystem& fs, const std::filesystem::path& install_dir) {
    auto path = install_dir / LOCK_FILE;
    if (!fs.create_new_file(path, fmt::format("{}\n", current_process_id()))) return std::nullopt;
    return UpdateLock(fs, std::move(path));
}

UpdateLock::UpdateLock(UpdateLock&& other) noexcept
    : fs_(other.fs_), path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}

UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
    if (this != &other) {
        // The file held so far goes first, since its path is overwritten below.
        release();
        fs_ = other.fs_;
        path_ = std::move(other.path_);
        // The source's destructor must not delete the file now held here.
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

UpdateLock::~UpdateLock() { release(); }

void UpdateLock::release() {
    if (!held_) return;
    held_ = false;
    (void)fs_->remove_file(path_);
}

}  // namespace tarv::launcher
