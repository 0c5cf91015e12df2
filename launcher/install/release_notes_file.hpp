#pragma once
// The note for the overlay's first start after an install (the version and
// the release's notes, common/release_notes.hpp), beside the executable.

#include <filesystem>

#include "common/release_notes.hpp"
#include "common/result.hpp"
#include "launcher/system/file_system.hpp"

namespace tarv::launcher {

inline constexpr std::string_view STAGED_RELEASE_NOTES_FILE = "release-notes.txt.download";

// Written in the staging folder and moved in with one replacing rename, so
// a stop at any point leaves the last note or the whole new one, never part
// of it. Runs after the install is recorded: the install does not depend
// on it, and a failure only costs the player the banner.
Status write_release_notes(FileSystem& fs, const std::filesystem::path& install_dir, const ReleaseNotes& notes);

}  // namespace tarv::launcher
