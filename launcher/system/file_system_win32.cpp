/*
 * Carries out the launcher's file operations with Win32 calls, behind one shared object that has
 * no fields of its own. What must last between calls lives in the objects it returns: a writer
 * owns its open handle from creation to finish(), and a lock owns the handle that holds it until
 * release. Locking and releasing both compare the open file with whatever the name refers to at
 * that moment, because another launcher may delete or recreate the file in between. Failures come
 * back as the system's text, except that a lock that cannot be had is simply null.
 */
#include <windows.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/durable_file.hpp"
#include "common/file_io_win32.hpp"
#include "common/os_error.hpp"
#include "launcher/system/file_system.hpp"
#include "launcher/system/native_string.hpp"

namespace tarv::launcher {
namespace {

// INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
// first or a missing path would count as a folder.
bool is_folder(const std::filesystem::path& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Works from the path up to the nearest existing folder, then creates downwards. With only C:\a
// present, C:\a\b\c recurses to C:\a, which returns at once, then makes b and then c. A relative
// path ends at its empty parent.
Status make_directories(const std::filesystem::path& path) {
    if (path.empty() || is_folder(path)) return {};
    const auto parent = path.parent_path();
    // A root is its own parent, so without this test a missing drive would recurse without end.
    if (parent != path) {
        if (auto made = make_directories(parent); !made) return made;
    }
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        const DWORD code = GetLastError();
        // Another process may have made the folder since the check above, which is as good as
        // making it here. A plain file under the name still fails.
        if (code == ERROR_ALREADY_EXISTS && is_folder(path)) return {};
        return fail(os_error_text(static_cast<int>(code)));
    }
    return {};
}

// The volume serial number is part of the identity because file indexes are unique only within one
// volume.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// True while `path` names the file open as `h`.
bool names_open_file(const std::filesystem::path& path, HANDLE h) {
    // Access 0 asks for no reading or writing, just enough to query the file's identity.
    const UniqueHandle named(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return named.valid() && GetFileInformationByHandle(named.get(), &a) && GetFileInformationByHandle(h, &b) &&
           same_file(a, b);
}

class Win32FileLock final : public FileLock {
public:
    Win32FileLock(std::filesystem::path path, HANDLE h, bool took_over)
        : FileLock(took_over), path_(std::move(path)), h_(h) {}
    ~Win32FileLock() override { remove_and_unlock(); }

    // May be called before destruction: the destructor's later call then finds no valid handle and
    // returns. The lock is held through the comparison and the deletion, and closing the handle is
    // what gives it up.
    void remove_and_unlock() override {
        if (!h_.valid()) return;
        // The held handle has no delete access (others could then not open
        // the file without sharing deletion); a second handle deletes it,
        // and only while the name still refers to the locked file.
        const UniqueHandle named(CreateFileW(path_.c_str(), DELETE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        BY_HANDLE_FILE_INFORMATION a{};
        BY_HANDLE_FILE_INFORMATION b{};
        if (named.valid() && GetFileInformationByHandle(named.get(), &a) && GetFileInformationByHandle(h_.get(), &b) &&
            same_file(a, b)) {
            // This marks the file rather than removing it by name, so the file deleted is the very
            // one that was compared.
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            (void)SetFileInformationByHandle(named.get(), FileDispositionInfo, &disposition, sizeof disposition);
        }
        (void)h_.close();
    }

private:
    std::filesystem::path path_;
    UniqueHandle h_;
};

class Win32FileWriter final : public FileWriter {
public:
    Win32FileWriter(std::filesystem::path path, HANDLE handle) : path_(std::move(path)), handle_(handle) {}

    Status write(std::string_view bytes) override {
        if (auto written = write_all(handle_.get(), bytes); !written) {
            return fail(fmt::format("write {}: {}", display_path(path_), written.error()));
        }
        return {};
    }

    // Must come last, since it closes the handle that write() uses. Flushing first brings write
    // errors out while they can still be reported; a writer destroyed without this call reports
    // nothing.
    Status finish() override {
        if (!FlushFileBuffers(handle_.get())) {
            return fail(fmt::format("flush {}: {}", display_path(path_), last_os_error()));
        }
        if (!handle_.close()) {
            return fail(fmt::format("close {}: {}", display_path(path_), last_os_error()));
        }
        return {};
    }

private:
    std::filesystem::path path_;
    UniqueHandle handle_;
};

class Win32FileSystem final : public FileSystem {
public:
    bool exists(const std::filesystem::path& path) override {
        // Folders count as existing too, and a failed query of whatever kind reads as absent.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
    }

    Status create_directories(const std::filesystem::path& path) override { return make_directories(path); }

    Result<std::unique_ptr<FileWriter>> create_file(const std::filesystem::path& path) override {
        UniqueHandle h(create_new_file(path));
        if (!h.valid()) return fail(fmt::format("create {}: {}", display_path(path), last_os_error()));
        return std::make_unique<Win32FileWriter>(path, h.release());
    }

    Status write_file_synced(const std::filesystem::path& path, std::string_view bytes) override {
        return write_new_file_synced(path, bytes);
    }

    // Windows has no execute permission bit to set, so this succeeds without touching the path.
    Status make_executable(const std::filesystem::path&) override { return {}; }

    Status remove_file(const std::filesystem::path& path) override {
        if (DeleteFileW(path.c_str())) return {};
        // Saved now because the calls below overwrite it. The caller gets the reason for the first
        // refusal even when the second attempt fails differently.
        const DWORD code = GetLastError();
        // A read-only file (an old backup a user or a copy tool marked so)
        // refuses deletion and would stop every later update: the launcher
        // owns these files, so the mark goes first.
        const DWORD attrs = GetFileAttributesW(path.c_str());
        if (code == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
            SetFileAttributesW(path.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) &&
            DeleteFileW(path.c_str())) {
            return {};
        }
        return fail(os_error_text(static_cast<int>(code)));
    }

    Status remove_empty_folder(const std::filesystem::path& path) override {
        // The system refuses a folder that still has entries, so nothing inside can be lost here.
        if (!RemoveDirectoryW(path.c_str())) return fail(last_os_error());
        return {};
    }

    Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return rename_durably(from, to);
    }

    // Returns at most max_bytes and does not report that more was left: a result of exactly that
    // length may be a cut-off file. An empty file gives an empty string, not an error.
    Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) override {
        const UniqueHandle h(CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid()) return fail(last_os_error());
        // Pipes, consoles and devices ("CON", "\\.\pipe\…") are not files
        // to read an update from.
        if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail("not a regular file");
        std::string out;
        LARGE_INTEGER size{};
        // The size is only a hint for the reservation, capped by the limit; the loop below decides
        // how much is read, even if the file grows or shrinks meanwhile.
        if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
            out.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart), max_bytes)));
        }
        char buf[64 * 1024];
        while (out.size() < max_bytes) {
            // With a limit of 100000 the first pass asks for 65536 bytes and the second for the
            // remaining 34464.
            const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buf, max_bytes - out.size()));
            DWORD got = 0;
            if (!ReadFile(h.get(), buf, want, &got, nullptr)) return fail(last_os_error());
            if (got == 0) break;
            out.append(buf, got);
        }
        return out;
    }

    std::unique_ptr<FileLock> lock_file(const std::filesystem::path& path, std::string_view content) override {
        // A holder that is releasing deletes the file it locked; whoever
        // opened that file just before then holds a file without a name and
        // tries again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Opening and creating are one step, so two launchers starting together reach the same
            // file and the lock decides between them.
            UniqueHandle h(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
            // OPEN_ALWAYS says ERROR_ALREADY_EXISTS when it opened a file that was there.
            const bool existed = h.valid() && GetLastError() == ERROR_ALREADY_EXISTS;
            // GetLastError had to be read before this line, as further calls may change it.
            if (!h.valid() || GetFileType(h.get()) != FILE_TYPE_DISK) return nullptr;
            // Windows locks are mandatory: a lock over the content would stop
            // others from reading it. One byte far past any content is the
            // lock instead.
            OVERLAPPED beyond{};
            // The high half of a 64-bit offset: the locked byte is at 0x7FFFFFFF00000000. Each
            // launcher must use the same offset, or their locks would not collide.
            beyond.OffsetHigh = 0x7FFFFFFF;
            // Does not wait: a file locked by another launcher gives null at once, without using
            // the remaining attempts.
            if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyond)) {
                return nullptr;
            }
            // Leaving this pass closes the handle and with it the lock on the nameless file. After
            // three such passes the caller gets null.
            if (!names_open_file(path, h.get())) continue;
            // Only the lock's owner gets this far, so the previous content can be cleared. Failing
            // to write the new content does not cost the lock.
            if (SetFilePointer(h.get(), 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(h.get())) {
                (void)write_all(h.get(), content);
            }
            // The flag comes from this pass alone: true means the file was already there and its
            // lock was free.
            return std::make_unique<Win32FileLock>(path, h.release(), existed);
        }
        return nullptr;
    }

    Status append_file(const std::filesystem::path& path, std::string_view bytes) override {
        // Append-only access makes each write land at the current end, so two
        // launchers sharing the log never overwrite each other's lines.
        const UniqueHandle h(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid()) return fail(last_os_error());
        if (auto written = write_all(h.get(), bytes); !written) return written;
        return {};
    }

    Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& path) override {
        WIN32_FIND_DATAW entry{};
        const HANDLE find = FindFirstFileW((path / L"*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE) return fail(last_os_error());
        std::vector<std::filesystem::path> names;
        do {
            // The listing includes the folder itself and its parent, which are not entries of it.
            const std::wstring_view name = entry.cFileName;
            if (name != L"." && name != L"..") names.emplace_back(name);
        } while (FindNextFileW(find, &entry));
        // Read before FindClose, which may change it. FindNextFileW returns zero both at the end
        // and on an error, and only this code tells them apart; after an error the names gathered
        // so far are dropped.
        const DWORD code = GetLastError();
        FindClose(find);
        if (code != ERROR_NO_MORE_FILES) return fail(os_error_text(static_cast<int>(code)));
        return names;
    }
};

}  // namespace

// Built on the first call and shared by every caller, so the reference stays good until the
// program exits.
FileSystem& real_file_system() {
    static Win32FileSystem fs;
    return fs;
}

}  // namespace tarv::launcher
