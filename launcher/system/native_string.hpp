#pragma once
// Arguments and paths in the form the operating system hands them over
// (bytes on Linux, UTF-16 on Windows). Their conversion to UTF-8 text
// (native_to_text, display_path, path_from_utf8) is common/utf8's.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/process_args.hpp"
#include "common/utf8.hpp"

namespace tarv::launcher {

using NativeString = NativeArgument;

NativeString native_from_ascii(std::string_view ascii);

// Exact, case-sensitive comparison with an ASCII name.
bool native_equals(const NativeString& arg, std::string_view ascii);

}  // namespace tarv::launcher
