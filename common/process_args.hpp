#pragma once
// The process's command-line arguments, as the system holds them and as
// UTF-8 text.

#include <filesystem>
#include <string>
#include <vector>

namespace tarv {

// Bytes on Linux, UTF-16 on Windows.
using NativeArgument = std::filesystem::path::string_type;

// Every argument, the program name first, exactly as the system holds them.
// On Windows they come from the wide command line, not from `argv`, whose
// ANSI code page would mangle characters outside it.
std::vector<NativeArgument> native_process_arguments(int argc, char** argv);

// Every argument after the program name as UTF-8 text; invalid sequences
// become U+FFFD.
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace tarv
