#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/os_error.hpp"

namespace tarv {

std::string os_error_text(int code) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling `buf`.
    const char* msg = strerror_r(code, buf, sizeof buf);
    return fmt::format("{} (os error {})", msg, code);
}

int last_os_error_code() { return errno; }

}  // namespace tarv
