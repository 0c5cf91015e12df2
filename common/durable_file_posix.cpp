#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/durable_file.hpp"
#include "common/file_io_posix.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace tarv {
namespace fs = std::filesystem;

namespace {

// A rename is on the device only once the folder that holds the new name is.
// File systems that cannot flush a folder (EINVAL) have nothing to flush.
Status sync_folder(const fs::path& folder) {
    const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return fail(last_os_error());
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(last_os_error());
    return {};
}

// Hidden, and named by the process so two programs replacing the same file
// at once do not write into one new file.
fs::path temp_beside(const fs::path& path) {
    return path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), ::getpid());
}

}  // namespace

Status write_new_file_synced(const fs::path& path, std::string_view bytes, FileReaders readers) {
    UniqueFd fd(create_new_file(path, readers == FileReaders::owner_only ? 0600 : 0644));
    if (!fd.valid()) return fail(fmt::format("create {}: {}", display_path(path), last_os_error()));
    if (auto written = write_all(fd.get(), bytes); !written) {
        return fail(fmt::format("write {}: {}", display_path(path), written.error()));
    }
    if (::fsync(fd.get()) != 0) return fail(fmt::format("flush {}: {}", display_path(path), last_os_error()));
    // A file system may report a failed write only when the file closes.
    if (::close(fd.release()) != 0) return fail(fmt::format("close {}: {}", display_path(path), last_os_error()));
    return {};
}

Status rename_durably(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
    if (auto synced = sync_folder(to.parent_path()); !synced) return synced;
    if (from.parent_path() != to.parent_path()) {
        if (auto synced = sync_folder(from.parent_path()); !synced) return synced;
    }
    return {};
}

Status write_file_durably(const fs::path& path, std::string_view bytes, FileReaders readers) {
    const fs::path temp = temp_beside(path);
    Status status = write_new_file_synced(temp, bytes, readers);
    if (status) {
        if (auto moved = rename_durably(temp, path); !moved) {
            status = fail(fmt::format("rename {} to {}: {}", display_path(temp), display_path(path), moved.error()));
        }
    }
    if (!status) ::unlink(temp.c_str());
    return status;
}

}  // namespace tarv
