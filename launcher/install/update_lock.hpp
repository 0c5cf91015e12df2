#pragma once
// The install folder's update lock: whoever holds the system's exclusive lock
// on ".update.lock" updates. The system drops that lock when its process
// ends, so a file left behind by a killed launcher is taken over by the next.

#include <filesystem>
#include <memory>
#include <optional>

#include "launcher/system/file_system.hpp"

namespace tarv::launcher {

class UpdateLock {
public:
    // Absent whenever the lock could not be taken, whatever the cause; the
    // file of a launcher that holds it is then never touched.
    static std::optional<UpdateLock> try_acquire(FileSystem& fs, const std::filesystem::path& install_dir);

    UpdateLock(UpdateLock&&) noexcept = default;
    UpdateLock& operator=(UpdateLock&& other) noexcept;
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    ~UpdateLock();

    // Deletes the lock file while it is still this lock's file (a failure is
    // ignored) and drops the lock; later calls do nothing.
    void release();

    const std::filesystem::path& file() const { return path_; }

    // The file was left by a launcher that ended without releasing it.
    bool took_over() const { return lock_ && lock_->took_over(); }

private:
    UpdateLock(std::unique_ptr<FileLock> lock, std::filesystem::path path)
        : lock_(std::move(lock)), path_(std::move(path)) {}

    std::unique_ptr<FileLock> lock_;
    std::filesystem::path path_;
};

}  // namespace tarv::launcher
