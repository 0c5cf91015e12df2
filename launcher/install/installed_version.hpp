#pragma once
// The version the install folder counts as installed: its record
// ("version.json") and the floor beside it (FLOOR_FILE), the highest version
// installed or found installed here, which a lost or damaged record never
// lowers.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "launcher/release/semver.hpp"
#include "launcher/system/file_system.hpp"

namespace tarv::launcher {

// `given` (the command line's) when set, else the record's; never below the
// floor. A record that is missing, damaged or not a version is repaired from
// the floor, and the floor follows the record upwards; nothing else is
// written. The error is a `given` that is not a version.
Result<Version> installed_version(FileSystem& fs, const std::filesystem::path& install_dir,
                                  const std::optional<std::string>& given);

// Moves the floor to `version`, after an install: down too after an explicit
// downgrade, or the next run would count the newer build as installed. A
// failure only costs a later run the repair.
void record_floor(FileSystem& fs, const std::filesystem::path& install_dir, const Version& version);

}  // namespace tarv::launcher
