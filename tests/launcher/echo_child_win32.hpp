#pragma once
// Helpers of the Windows tests that start tarv-args-echo.exe, a child that
// writes the arguments it received, one UTF-8 line each, to the file that
// TARV_ARGS_RECORD names.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/env.hpp"
#include "common/utf8.hpp"
#include "test_support.hpp"

namespace tarv::launcher::testing {

// Built beside the test executable.
inline std::filesystem::path echo_program() {
    const auto self = current_executable_path();
    return self ? self->parent_path() / L"tarv-args-echo.exe" : std::filesystem::path(L"tarv-args-echo.exe");
}

// Sets a variable of this process (and so of the children it starts) and
// puts the old value back afterwards.
class ScopedVariable {
public:
    ScopedVariable(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
        std::vector<wchar_t> buf(32768);
        const DWORD len = GetEnvironmentVariableW(name_.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (len > 0 && len < buf.size()) old_ = std::wstring(buf.data(), len);
        SetEnvironmentVariableW(name_.c_str(), value.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

inline std::string utf8(const std::wstring& text) {
    return utf16_to_utf8_lossy({reinterpret_cast<const char16_t*>(text.data()), text.size()});
}

// The child's lines, once its record is there; it runs on its own, so wait.
inline std::optional<std::vector<std::string>> wait_for_record(const std::filesystem::path& record) {
    for (int i = 0; i < 400; ++i) {
        if (const auto text = read_file(record)) {
            std::vector<std::string> lines;
            std::size_t start = 0;
            for (std::size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1) {
                lines.push_back(text->substr(start, nl - start));
            }
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

}  // namespace tarv::launcher::testing
