#pragma once
// An owned file descriptor and a write that does not stop half way, for the
// POSIX sources that write files the user must not lose.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <utility>

#include "common/os_error.hpp"
#include "common/result.hpp"

namespace tarv {

// Closes on every path out of a scope. Code that must know whether closing
// worked (after writing) takes the descriptor back with release().
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Writes all of `bytes`, going on after short writes and interruptions.
inline Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A new file at `path`, open for writing with the given mode: what had the
// name is unlinked first, and the file is created exclusively, which never
// follows a link (a dangling one planted in the launcher's ".update" made it
// write outside the install folder). -1 with errno on failure.
inline int create_new_file(const std::filesystem::path& path, mode_t mode) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

}  // namespace tarv
