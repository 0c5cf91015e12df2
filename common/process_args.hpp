#pragma once
// The process's command-line arguments as UTF-8 text.

#include <string>
#include <vector>

namespace tarv {

// Every argument after the program name. On Windows these come from the
// wide command line, not from `argv`, whose ANSI code page would mangle
// characters outside it; elsewhere they are `argv`'s bytes. Text that is not
// valid Unicode has its invalid sequences replaced with U+FFFD.
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace tarv
