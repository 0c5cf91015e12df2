#include "common/process_args.hpp"

#include "common/utf8.hpp"

namespace tarv {
namespace {

// Bytes on Linux, UTF-16 on Windows; a template so only this platform's
// branch is compiled.
template <class Char>
std::string argument_text(const std::basic_string<Char>& argument) {
    if constexpr (sizeof(Char) == 1) {
        return lossy_utf8(argument);
    } else {
        static_assert(sizeof(Char) == 2, "wide arguments are UTF-16");
        return utf16_to_utf8_lossy({reinterpret_cast<const char16_t*>(argument.data()), argument.size()});
    }
}

}  // namespace

std::vector<std::string> process_arguments(int argc, char** argv) {
    const auto native = native_process_arguments(argc, argv);
    std::vector<std::string> args;
    for (std::size_t i = 1; i < native.size(); ++i) args.push_back(argument_text(native[i]));
    return args;
}

}  // namespace tarv
