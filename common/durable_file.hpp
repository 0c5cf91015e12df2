#pragma once
// Files written so that a crash or a power cut leaves either the old content
// or the new: data and metadata flushed to the device before a write counts
// as done, and a replacement renamed into place. The overlay's credentials
// and the launcher's install records and logs go through here.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace tarv {

// Who may read a new file. Windows gives every file the folder's
// permissions, which are the user's own under the profile folders.
enum class FileReaders {
    everyone,    // mode 0644
    owner_only,  // mode 0600: a secret
};

// Creates the file anew, writes all bytes and makes the system flush data and
// metadata to the device. Whatever had the name (a link planted there
// included) is replaced, never written through. Errors name the step and the
// path: "create {path}: …", "write {path}: …", "flush {path}: …",
// "close {path}: …"; a file that failed after its creation is left as it is.
Status write_new_file_synced(const std::filesystem::path& path, std::string_view bytes,
                             FileReaders readers = FileReaders::everyone);

// Renames, replacing an existing destination in one step, and makes the new
// name durable before it returns. Errors are the system's text.
Status rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces the file's content in one step: a new file beside it, written as
// write_new_file_synced does, then renamed over it, so a reader or a crash
// finds the old content or the new, never a mix. Errors are those of the new
// file, then "rename {new file} to {path}: …"; the new file does not stay.
Status write_file_durably(const std::filesystem::path& path, std::string_view bytes,
                          FileReaders readers = FileReaders::everyone);

}  // namespace tarv
