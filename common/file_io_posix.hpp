#pragma once
// An owned file descriptor and a write that does not stop half way, for the
// POSIX sources that write files the user must not lose.

#include <unistd.h>

#include <cerrno>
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

}  // namespace tarv
