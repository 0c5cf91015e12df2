#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "common/utf8.hpp"
#include "common/process_args.hpp"

namespace tarv {

std::vector<std::string> process_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        // Only when the system is out of memory; the ANSI copy is the best left.
        for (int i = 1; i < argc; ++i) args.push_back(lossy_utf8(argv[i]));
        return args;
    }
    for (int i = 1; i < count; ++i) {
        const auto* text = reinterpret_cast<const char16_t*>(wide[i]);
        args.push_back(utf16_to_utf8_lossy({text, std::wcslen(wide[i])}));
    }
    LocalFree(wide);
    return args;
}

}  // namespace tarv
