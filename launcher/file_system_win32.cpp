/*
 * Carries out the launcher's file operations with the wide-character Win32 calls, through one
 * shared object without state of its own. Missing folders are made from the top down. The share
 * flags given on opening decide who else may use a file meanwhile: writing a whole file is
 * exclusive, while reading, appending and creating a new file let others read, write, rename or
 * delete it.
 */
#include <windows.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/file_io_win32.hpp"
#include "common/os_error.hpp"
#include "launcher/file_system.hpp"
#include "launcher/native.hpp"

namespace tarv::launcher {
namespace {

bool is_folder(const std::filesystem::path& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// For C:\a\b\c with C:\a present, the calls climb to C:\a, return, and then create b and c. The
// climb also ends at an empty path, which is the parent of a one-part relative path, and at a
// root, which is its own parent.
Status make_directories(const std::filesystem::path& path) {
    if (path.empty() || is_folder(path)) return {};
    const auto parent = path.parent_path();
    if (parent != path) {
        if (auto made = make_directories(parent); !made) return made;
    }
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        // Read at once, because is_folder below makes another system call that may overwrite it.
        const DWORD code = GetLastError();
        // Another process may have made the folder since the check above, which is fine; a plain
        // file of that name is still an error.
        if (code == ERROR_ALREADY_EXISTS && is_folder(path)) return {};
        return fail(os_error_text(static_cast<int>(code)));
    }
    return {};
}

class Win32FileSystem final : public FileSystem {
public:
    bool exists(const std::filesystem::path& path) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
    }

    Status create_directories(const std::filesystem::path& path) override { return make_directories(path); }

    Status write_file_synced(const std::filesystem::path& path, std::string_view bytes) override {
        // CREATE_ALWAYS empties an existing file. Share mode 0 makes the open fail while someone
        // else is reading or writing the file, and keeps others out until this handle closes.
        const UniqueHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid()) return fail(fmt::format("create {}: {}", display_path(path), last_os_error()));
        if (auto written = write_all(h.get(), bytes); !written) {
            return fail(fmt::format("write {}: {}", display_path(path), written.error()));
        }
        // Needs the write access asked for above, and must follow the last write to cover it.
        if (!FlushFileBuffers(h.get())) return fail(fmt::format("flush {}: {}", display_path(path), last_os_error()));
        return {};
    }

    Status make_executable(const std::filesystem::path&) override { return {}; }

    Status remove_file(const std::filesystem::path& path) override {
        if (!DeleteFileW(path.c_str())) return fail(last_os_error());
        return {};
    }

    Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Write-through: the install is only done once the new name is on disk.
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return fail(last_os_error());
        }
        return {};
    }

    Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) override {
        const UniqueHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid()) return fail(last_os_error());
        std::string out;
        LARGE_INTEGER size{};
        if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
            out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart), max_bytes)));
        }
        char buf[64 * 1024];
        while (out.size() < max_bytes) {
            // At most 65,536, so the cast to DWORD loses nothing even for a huge max_bytes.
            const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buf, max_bytes - out.size()));
            DWORD got = 0;
            if (!ReadFile(h.get(), buf, want, &got, nullptr)) return fail(last_os_error());
            // A successful read of no bytes is the end of the file, which can come before the size
            // reported above if the file shrank.
            if (got == 0) break;
            out.append(buf, got);
        }
        return out;
    }

    bool create_new_file(const std::filesystem::path& path, std::string_view content) override {
        // CREATE_NEW fails when the name is taken, so check and creation are one step and one of
        // two racing launchers gets true.
        const UniqueHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid()) return false;
        (void)write_all(h.get(), content);
        return true;
    }

    Status append_file(const std::filesystem::path& path, std::string_view bytes) override {
        // Append-only access makes each write land at the current end, so two
        // launchers sharing the log never overwrite each other's lines.
        const UniqueHandle h(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid()) return fail(last_os_error());
        if (auto written = write_all(h.get(), bytes); !written) return written;
        return {};
    }
};

}  // namespace

FileSystem& real_file_system() {
    static Win32FileSystem fs;
    return fs;
}

}  // namespace tarv::launcher
