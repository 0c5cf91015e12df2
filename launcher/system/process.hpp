#pragma once
// Starting the overlay and talking to the user: the launcher's only contact
// with other processes and with the desktop.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "launcher/system/native_string.hpp"

namespace tarv::launcher {

// Starts `program` with `args` (not including the program itself) in the
// launcher's environment, current folder and standard handles, and does not
// wait for it. The error is the operating system's text.
Status start_process(const std::filesystem::path& program, std::span<const NativeString> args);

std::uint64_t current_process_id();

// Windows: a modal message box captioned "Tarv Overlay" with an OK button and
// the error icon. Elsewhere the text goes to standard error.
void show_error_dialog(std::string_view text);

}  // namespace tarv::launcher
