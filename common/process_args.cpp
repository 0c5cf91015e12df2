/*
 * Turns the system's native arguments into UTF-8 text, starting at index 1, so an empty native
 * list gives an empty result.
 */
#include "common/process_args.hpp"

#include "common/utf8.hpp"

namespace tarv {

std::vector<std::string> process_arguments(int argc, char** argv) {
    const auto native = native_process_arguments(argc, argv);
    std::vector<std::string> args;
    for (std::size_t i = 1; i < native.size(); ++i) args.push_back(native_to_text(native[i]));
    return args;
}

}  // namespace tarv
