#pragma once
// One run of the launcher: command line, lock, update, log, start of the
// overlay, exit status.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "launcher/system/file_system.hpp"
#include "launcher/system/native_string.hpp"

namespace tarv::launcher {

// Starts the installed overlay with "--overlay" alone when `overlay_args` is
// empty, else with exactly `overlay_args`; does not wait for it. When the
// current executable is missing or cannot be started and the previous build
// is there, starts that one instead: true, with why in `fallback_reason`.
// The error is the current executable's.
// With `output`, the overlay's standard output and error go to that file;
// one that cannot be created stops nothing, and `output_error` says why.
Result<bool> launch_overlay(FileSystem& fs, const std::filesystem::path& install_dir,
                            std::span<const NativeString> overlay_args, std::string* fallback_reason = nullptr,
                            const std::optional<std::filesystem::path>& output = std::nullopt,
                            std::string* output_error = nullptr);

// `args` includes the program name. Returns the exit status: 0 normal, 1 the
// overlay could not be started, 2 command-line error. Every file operation of
// the run goes through `fs`. `release_keys` are the minisign public keys of
// which one must have signed the manifest; none: the manifest is not checked,
// which every log line of an update says.
int run_launcher(std::span<const NativeString> args, FileSystem& fs, std::vector<std::string> release_keys);

}  // namespace tarv::launcher
