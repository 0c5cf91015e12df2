#pragma once
// Arguments and paths in the form the operating system hands them over
// (bytes on Linux, UTF-16 on Windows), and their conversion to UTF-8 text.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/process_args.hpp"

namespace tarv::launcher {

using NativeString = NativeArgument;

NativeString native_from_ascii(std::string_view ascii);

// Exact, case-sensitive comparison with an ASCII name.
bool native_equals(const NativeString& arg, std::string_view ascii);

// UTF-8 text; whatever is not valid Unicode becomes U+FFFD.
std::string native_to_text(const NativeString& value);

// How a path appears inside messages.
std::string display_path(const std::filesystem::path& path);

// A path named by UTF-8 text (never the Windows ANSI code page).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace tarv::launcher
