/*
 * Looks up the Windows system message for an error code and formats it as one line of UTF-8 with
 * the code, falling back to fixed text when no message is found.
 */
#include <windows.h>

#include <string>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace tarv {

std::string os_error_text(int code) {
    wchar_t* buf = nullptr;
    // Windows allocates the buffer and stores its address in buf, hence the cast; LocalFree must
    // release it.
    const DWORD len =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string msg;
    if (len > 0 && buf != nullptr) {
        msg = utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(buf), len));
        LocalFree(buf);
        // System messages end in ".\r\n"; the line must stay one line.
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
    } else {
        msg = "unknown error";
    }
    return fmt::format("{} (os error {})", msg, code);
}

int last_os_error_code() { return static_cast<int>(GetLastError()); }

}  // namespace tarv
