// A stand-in program for the tests: writes its arguments, program name first,
// as the system's command-line parser splits them, one UTF-8 line each, to
// the file that TARV_ARGS_RECORD names. The record appears whole (written
// beside, then renamed), so a test that polls for it never reads half of it.
// It serves as the child of the process-start tests and as the overlay that
// the launcher starts.

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "common/utf8.hpp"

namespace {

std::string utf8(const wchar_t* text) {
    return tarv::utf16_to_utf8_lossy({reinterpret_cast<const char16_t*>(text), std::wcslen(text)});
}

}  // namespace

int main() {
    std::vector<wchar_t> record(32768);
    const DWORD len = GetEnvironmentVariableW(L"TARV_ARGS_RECORD", record.data(), static_cast<DWORD>(record.size()));
    if (len == 0 || len >= record.size()) return 3;
    const std::wstring target(record.data(), len);
    const std::wstring temp = target + L".part";

    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr) return 4;
    std::string text;
    for (int i = 0; i < count; ++i) text += utf8(args[i]) + "\n";
    LocalFree(args);

    const HANDLE file =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 5;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 && written == text.size();
    CloseHandle(file);
    if (!ok || !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 6;
    return 0;
}
