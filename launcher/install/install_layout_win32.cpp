#include "launcher/install/install_layout.hpp"

namespace tarv::launcher {

std::string_view executable_suffix() { return ".exe"; }

std::string_view release_platform() { return "windows-x86_64"; }

bool running_executable_moves_aside() { return true; }

}  // namespace tarv::launcher
