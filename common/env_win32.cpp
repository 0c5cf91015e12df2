/*
 * Asks the wide-character Windows API for environment values and the executable's path, growing or
 * sizing buffers to fit, and converts names and values between UTF-8 and UTF-16.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "common/env.hpp"
#include "common/utf8.hpp"

namespace tarv {
namespace {

std::u16string_view as_u16(const wchar_t* s, std::size_t n) { return {reinterpret_cast<const char16_t*>(s), n}; }

}  // namespace

std::optional<std::string> env_var(const char* name) {
    const auto wide_name = utf8_to_utf16(name);
    if (!wide_name) return std::nullopt;
    const auto* wname = reinterpret_cast<const wchar_t*>(wide_name->c_str());
    SetLastError(0);
    // With no buffer, the call returns the size including the terminating null; the second call
    // returns the length without it.
    DWORD needed = GetEnvironmentVariableW(wname, nullptr, 0);
    if (needed == 0) {
        // An empty value is present; a missing one sets ERROR_ENVVAR_NOT_FOUND.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::vector<wchar_t> buf(needed);
    const DWORD len = GetEnvironmentVariableW(wname, buf.data(), needed);
    // The variable can change between the two calls: a length of at least `needed` means it grew,
    // and it is then reported as absent.
    if (len == 0 || len >= needed) {
        if (len == 0 && GetLastError() != ERROR_ENVVAR_NOT_FOUND) return std::string();
        return std::nullopt;
    }
    return utf16_to_utf8(as_u16(buf.data(), len));
}

std::optional<std::filesystem::path> current_executable_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD len = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (len == 0) return std::nullopt;
        // A length equal to the buffer size means the path was cut, so the buffer doubles from 260
        // up to 33280 before giving up.
        if (len < buf.size()) return std::filesystem::path(std::wstring(buf.data(), len));
        if (buf.size() >= 32768) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

}  // namespace tarv
