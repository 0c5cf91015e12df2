#include "common/process_args.hpp"

#include <type_traits>

#include "common/utf8.hpp"

namespace tarv {

std::vector<std::string> process_arguments(int argc, char** argv) {
    const auto native = native_process_arguments(argc, argv);
    std::vector<std::string> args;
    for (std::size_t i = 1; i < native.size(); ++i) {
        if constexpr (std::is_same_v<NativeArgument, std::wstring>) {
            args.push_back(utf16_to_utf8_lossy({reinterpret_cast<const char16_t*>(native[i].data()), native[i].size()}));
        } else {
            args.push_back(lossy_utf8(native[i]));
        }
    }
    return args;
}

}  // namespace tarv
