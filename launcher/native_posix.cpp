/*
 * Copies each argv string byte for byte, program name included.
 */
#include "launcher/native.hpp"

namespace tarv::launcher {

std::vector<NativeString> native_arguments(int argc, char** argv) {
    return std::vector<NativeString>(argv, argv + argc);
}

}  // namespace tarv::launcher
