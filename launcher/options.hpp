#pragma once
// The launcher's command line.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "launcher/system/native_string.hpp"

namespace tarv::launcher {

struct LauncherOptions {
    // Reinstalls a release equal to the installed one.
    bool force = false;
    // Installs a release older than the installed one; "--force" does not.
    bool allow_downgrade = false;
    bool no_launch = false;
    std::optional<std::string> manifest;
    std::optional<std::filesystem::path> install_dir;
    std::optional<std::string> current_version;
    // The release channel to follow ("stable", "beta"); the launcher's own,
    // never passed on.
    std::optional<std::string> channel;
    // Passed on to the overlay untouched, in order.
    std::vector<NativeString> overlay_args;
};

// `args` includes the program name first. A name that takes a value takes the
// next argument whatever it looks like; the error is the missing-value text.
Result<LauncherOptions> parse_launcher_options(std::span<const NativeString> args);

}  // namespace tarv::launcher
