#pragma once
// An owned file handle and a write that does not stop half way, for the
// Windows sources that write files the user must not lose.

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

#include "common/os_error.hpp"
#include "common/result.hpp"

namespace tarv {

// Closes on every path out of a scope. Code that must know whether closing
// worked (after writing) calls close() itself.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() {
        if (valid()) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
    bool close() {
        const BOOL ok = CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok != 0;
    }

private:
    HANDLE h_;
};

// Writes all of `bytes`, in pieces WriteFile can take.
inline Status write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return fail(last_os_error());
        // A disk file takes everything or fails; anything else would spin here.
        if (written == 0) return fail("the file took no bytes");
        bytes.remove_prefix(written);
    }
    return {};
}

// A new file at `path`, open for writing: what had the name goes first (a
// link is deleted, not its target), and the file is created only if absent,
// as itself. INVALID_HANDLE_VALUE with the last error on failure.
inline HANDLE create_new_file(const std::filesystem::path& path) {
    if (!DeleteFileW(path.c_str())) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            SetLastError(code);
            return INVALID_HANDLE_VALUE;
        }
    }
    return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace tarv
