#include <windows.h>

#include <vector>

#include <fmt/format.h>

#include "common/file_io_win32.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "launcher/system/process.hpp"
#include "launcher/system/windows_command_line.hpp"

namespace tarv::launcher {
namespace {

std::wstring widen(std::string_view text) {
    const auto wide = utf8_to_utf16(lossy_utf8(text));
    return std::wstring(reinterpret_cast<const wchar_t*>(wide->data()), wide->size());
}

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

bool has_standard_handles() {
    return usable(GetStdHandle(STD_INPUT_HANDLE)) || usable(GetStdHandle(STD_OUTPUT_HANDLE)) ||
           usable(GetStdHandle(STD_ERROR_HANDLE));
}

Status start_process(const std::filesystem::path& program, std::span<const NativeString> args,
                     const std::optional<std::filesystem::path>& output, std::string* output_error) {
    std::wstring command_line = windows_command_line(program.native(), args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Our standard handles when we have any (started from a terminal), or
    // the output file; with neither a console program would write nowhere.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    // Shared for deletion, so that a later launcher can move the file of an
    // overlay that still runs aside.
    const UniqueHandle file(output ? CreateFileW(output->c_str(), GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                                   : INVALID_HANDLE_VALUE);
    if (output && !file.valid() && output_error) {
        *output_error = fmt::format("create {}: {}", display_path(*output), last_os_error());
    }
    bool pass_handles = false;
    if (file.valid()) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = file.get();
        startup.hStdError = file.get();
        pass_handles = true;
    } else if (has_standard_handles()) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        pass_handles = true;
    }
    PROCESS_INFORMATION info{};
    // The overlay is a console program: without CREATE_NO_WINDOW the system
    // would open a console window for it, which takes the foreground from
    // the game and ends the overlay when closed.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, pass_handles ? TRUE : FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
        return fail(last_os_error());
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

std::uint64_t current_process_id() { return GetCurrentProcessId(); }

void show_error_dialog(std::string_view text) {
    const std::wstring wide = widen(text);
    MessageBoxW(nullptr, wide.c_str(), L"Tarv Overlay", MB_OK | MB_ICONERROR);
}

}  // namespace tarv::launcher
