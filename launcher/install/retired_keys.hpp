#pragma once
// Release keys this install no longer trusts. The first manifest signed with
// the backup key retires the key in use: after a leak, its manifests (and
// the floors they raised) must not count again. Kept twice, like the version
// and its floor: either copy restores the other, so deleting one file does
// not bring a retired key back.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/system/file_system.hpp"

namespace tarv::launcher {

// The key numbers retired here (16 hexadecimal digits each); a copy that is
// missing or lacks one is rewritten from the other.
std::vector<std::string> retired_keys(FileSystem& fs, const std::filesystem::path& install_dir);

// Retires `key_id`. The floor and the version record it may have raised go
// first, so the release that retires it installs over them; a failure there
// leaves the key trusted, and the next run tries again.
void retire_key(FileSystem& fs, const std::filesystem::path& install_dir, std::string_view key_id);

}  // namespace tarv::launcher
