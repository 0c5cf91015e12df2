#pragma once
// The install's own random id (INSTALL_ID_FILE), which only draws its bucket
// of a staged release (release/rollout.hpp). It never leaves the machine.

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "launcher/system/file_system.hpp"

namespace tarv::launcher {

inline constexpr std::string_view INSTALL_ID_FILE = "install-id";
inline constexpr std::string_view STAGED_INSTALL_ID_FILE = "install-id.download";
// 128 random bits as lowercase hexadecimal.
inline constexpr std::size_t INSTALL_ID_DIGITS = 32;

// The id the folder keeps; a missing or damaged one is made anew from 128
// random bits and written durably (staged, synced, renamed in) before it is
// used. The error: no id could be kept.
Result<std::string> install_id(FileSystem& fs, const std::filesystem::path& install_dir);

}  // namespace tarv::launcher
