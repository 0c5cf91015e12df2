#pragma once
// The operating-system half of the credential store, one file per platform.

#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace tarv::credential_platform {

// The user's roaming application-data folder, taken as a raw system path;
// the error names the variables that were looked at.
Result<std::filesystem::path> app_data_folder();

// Creates the folder and any missing folders above it.
Status create_folders(const std::filesystem::path& folder);

}  // namespace tarv::credential_platform
