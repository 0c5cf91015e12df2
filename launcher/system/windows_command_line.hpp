#pragma once
// The command line a Windows process is started with, built from its
// arguments. Portable, so its tests run on every host.

#include <span>
#include <string>
#include <string_view>

namespace tarv::launcher {

// A Windows command line that the C runtime's argument parser (and
// CommandLineToArgvW) splits back into exactly `program` and `args`: spaces,
// quotes and backslashes before a quote or the end all survive.
std::wstring windows_command_line(std::wstring_view program, std::span<const std::wstring> args);

}  // namespace tarv::launcher
