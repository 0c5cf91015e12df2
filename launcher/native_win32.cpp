#include <windows.h>
#include <shellapi.h>

#include "launcher/native.hpp"

namespace tarv::launcher {

std::vector<NativeString> native_arguments(int argc, char** argv) {
    // The narrow argv of the C runtime went through the ANSI code page and may
    // have lost characters; the wide command line is what the system holds.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        std::vector<NativeString> out;
        for (int i = 0; i < argc; ++i) out.push_back(std::filesystem::path(argv[i]).native());
        return out;
    }
    std::vector<NativeString> out(wide, wide + count);
    LocalFree(wide);
    return out;
}

}  // namespace tarv::launcher
