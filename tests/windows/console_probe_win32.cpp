// A console program standing in for the overlay, so the tests can see how
// the launcher started it: whether the system gave it a console window,
// and where its standard output and error go.
//
// Writes "probe stdout" to standard output and "probe stderr" to standard
// error, then to the file that TARV_PROBE_RECORD names one line each:
// "console window: none" or "console window: shown", and "stdout: {kind}",
// "stderr: {kind}" with the kind of each handle (disk, char, pipe, none).

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

const char* kind_of(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
    switch (GetFileType(h)) {
        case FILE_TYPE_DISK: return "disk";
        case FILE_TYPE_CHAR: return "char";
        case FILE_TYPE_PIPE: return "pipe";
        default: return "unknown";
    }
}

}  // namespace

int main() {
    std::fputs("probe stdout\n", stdout);
    std::fflush(stdout);
    std::fputs("probe stderr\n", stderr);
    std::fflush(stderr);

    wchar_t record[32768];
    const DWORD len = GetEnvironmentVariableW(L"TARV_PROBE_RECORD", record, 32768);
    if (len == 0 || len >= 32768) return 2;
    std::string text = std::string("console window: ") + (GetConsoleWindow() ? "shown" : "none") + "\n";
    text += std::string("stdout: ") + kind_of(STD_OUTPUT_HANDLE) + "\n";
    text += std::string("stderr: ") + kind_of(STD_ERROR_HANDLE) + "\n";
    // Written beside the record and moved in, so a reader never sees half.
    const std::wstring partial = std::wstring(record) + L".partial";
    const HANDLE out =
        CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 2;
    DWORD written = 0;
    const bool ok =
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(out);
    if (!ok || !MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING)) return 2;
    return 0;
}
