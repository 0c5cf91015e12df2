#pragma once
// An owned file handle and a write that does not stop half way, for the
// Windows sources that write files the user must not lose.

#include <windows.h>

#include <algorithm>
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

}  // namespace tarv
