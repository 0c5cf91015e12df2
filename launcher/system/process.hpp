#pragma once
// Starting the overlay and talking to the user: the launcher's only contact
// with other processes and with the desktop.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "launcher/system/native_string.hpp"

namespace tarv::launcher {

// Starts `program` with `args` (not including the program itself) in the
// launcher's environment and current folder, and does not wait for it. Its
// standard output and error go to the file `output` when one is given
// (created or emptied), else it gets the launcher's standard handles. A file
// that cannot be created does not stop the start: the program then starts
// without it, and `output_error` says why. On Windows the system gives the
// program no console window either way: the launcher runs before a game and
// must not take its place in front. The error is the operating system's
// text.
Status start_process(const std::filesystem::path& program, std::span<const NativeString> args,
                     const std::optional<std::filesystem::path>& output = std::nullopt,
                     std::string* output_error = nullptr);

// Whether the launcher has a standard input, output or error to hand on:
// started from a terminal or with redirections it does; a Windows program
// started from Explorer has none. Elsewhere always true.
bool has_standard_handles();

std::uint64_t current_process_id();

// Windows: a modal message box captioned "Tarv Overlay" with an OK button and
// the error icon. Elsewhere the text goes to standard error.
void show_error_dialog(std::string_view text);

}  // namespace tarv::launcher
