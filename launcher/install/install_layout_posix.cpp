#include "launcher/install/install_layout.hpp"

namespace tarv::launcher {

std::string_view executable_suffix() { return ""; }

std::string_view release_platform() { return "linux-x86_64"; }

bool running_executable_moves_aside() { return false; }

}  // namespace tarv::launcher
