#include <windows.h>

#include <vector>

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

Status start_process(const std::filesystem::path& program, std::span<const NativeString> args) {
    std::wstring command_line = windows_command_line(program.native(), args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Hand over our standard handles when we have any; a GUI-subsystem
    // launcher usually has none, and then the system picks the child's own.
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const bool pass_handles = usable(in) || usable(out) || usable(err);
    if (pass_handles) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, pass_handles ? TRUE : FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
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
