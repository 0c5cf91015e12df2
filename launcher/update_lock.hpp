#pragma once
// The install folder's update lock: whoever creates ".update.lock" holds it.

#include <filesystem>
#include <optional>

#include "launcher/file_system.hpp"

namespace tarv::launcher {

class UpdateLock {
public:
    // Absent whenever the file could not be created, whatever the cause; a
    // file that was already there is then never touched.
    static std::optional<UpdateLock> try_acquire(FileSystem& fs, const std::filesystem::path& install_dir);

    UpdateLock(UpdateLock&& other) noexcept;
    UpdateLock& operator=(UpdateLock&& other) noexcept;
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    ~UpdateLock();

    // Deletes the lock file (a failure is ignored); later calls do nothing.
    void release();

    const std::filesystem::path& file() const { return path_; }

private:
    UpdateLock(FileSystem& fs, std::filesystem::path path) : fs_(&fs), path_(std::move(path)) {}

    FileSystem* fs_;
    std::filesystem::path path_;
    bool held_ = true;
};

}  // namespace tarv::launcher
