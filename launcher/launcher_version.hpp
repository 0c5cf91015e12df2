#pragma once
// The version this launcher was built as (OVERLAY_LAUNCHER_VERSION, the
// project's version unless the build sets another), which a release's
// launcher must beat to replace it.

#include <string_view>

namespace tarv::launcher {

// The whole mark as it stands in the executable's bytes:
// "tarv-launcher-version={version}". The release tool reads the version of a
// built launcher from it.
extern const char LAUNCHER_VERSION_MARK[];

std::string_view launcher_version();

}  // namespace tarv::launcher
