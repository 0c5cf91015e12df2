#include "common/process_args.hpp"

#include "common/utf8.hpp"

namespace tarv {

std::vector<std::string> process_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(lossy_utf8(argv[i]));
    return args;
}

}  // namespace tarv
