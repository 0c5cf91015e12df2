/*
 * Builds the list straight from argv, first entry included, without re-encoding.
 */
#include "common/process_args.hpp"

namespace tarv {

std::vector<NativeArgument> native_process_arguments(int argc, char** argv) {
    return std::vector<NativeArgument>(argv, argv + argc);
}

}  // namespace tarv
