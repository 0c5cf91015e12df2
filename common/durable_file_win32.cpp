#include <windows.h>

#include <string>

#include <fmt/format.h>

#include "common/durable_file.hpp"
#include "common/file_io_win32.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace tarv {
namespace fs = std::filesystem;

namespace {

// Hidden by its dot as on Linux, and named by the process so two programs
// replacing the same file at once do not write into one new file.
fs::path temp_beside(const fs::path& path) {
    return path.parent_path() /
           (L"." + path.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp");
}

}  // namespace

Status write_new_file_synced(const fs::path& path, std::string_view bytes, FileReaders) {
    UniqueHandle h(create_new_file(path));
    if (!h.valid()) return fail(fmt::format("create {}: {}", display_path(path), last_os_error()));
    if (auto written = write_all(h.get(), bytes); !written) {
        return fail(fmt::format("write {}: {}", display_path(path), written.error()));
    }
    if (!FlushFileBuffers(h.get())) return fail(fmt::format("flush {}: {}", display_path(path), last_os_error()));
    // Some file systems (network shares) report a failed write only here.
    if (!h.close()) return fail(fmt::format("close {}: {}", display_path(path), last_os_error()));
    return {};
}

Status rename_durably(const fs::path& from, const fs::path& to) {
    // Write-through: the new name is on the disk when the call returns.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(last_os_error());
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
    if (!status) DeleteFileW(temp.c_str());
    return status;
}

}  // namespace tarv
