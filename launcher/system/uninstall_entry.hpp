#pragma once
// The installer's entry in the user's list of installed programs (Apps &
// features on Windows): the version it shows follows the updates the
// launcher installs. Other systems have no such list.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace tarv::launcher {

// Under HKEY_CURRENT_USER, where the installer writes its entry.
inline constexpr std::string_view UNINSTALL_ENTRY_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TarvOverlay";

// When the entry at `key` exists and its InstallLocation is `install_dir`,
// sets its DisplayVersion to `version` and its EstimatedSize to the size of
// the folder's files: true. False when there is no entry for this folder (an
// install from the zip, or one the installer made elsewhere), and always on
// other systems. The error is the system's text.
Result<bool> update_uninstall_entry(const std::filesystem::path& install_dir, std::string_view version,
                                    std::string_view key = UNINSTALL_ENTRY_KEY);

}  // namespace tarv::launcher
