#pragma once
// The operating-system half of the credential store, one file per platform.

#include <filesystem>

#include "common/result.hpp"

namespace tarv::credential_platform {

// Creates the folder and any missing folders above it.
Status create_folders(const std::filesystem::path& folder);

}  // namespace tarv::credential_platform
