#include <windows.h>
#include <shellapi.h>

#include "common/process_args.hpp"

namespace tarv {

std::vector<NativeArgument> native_process_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        // Only when the system is out of memory; the ANSI copy is the best left.
        std::vector<NativeArgument> out;
        for (int i = 0; i < argc; ++i) out.push_back(std::filesystem::path(argv[i]).native());
        return out;
    }
    std::vector<NativeArgument> out(wide, wide + count);
    LocalFree(wide);
    return out;
}

}  // namespace tarv
