#pragma once
// The note the launcher leaves beside the overlay it installed: the version
// and the release's notes. The overlay shows it once, at its first start
// after the update, and then renames it to the shown name, so a later start
// shows nothing until the next update writes a new one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarv {

inline constexpr std::string_view RELEASE_NOTES_FILE = "release-notes.txt";
inline constexpr std::string_view SHOWN_RELEASE_NOTES_FILE = "release-notes.shown.txt";
// The version line and the manifest's bounded notes fit with room to spare;
// anything longer was not written by a launcher.
inline constexpr std::size_t RELEASE_NOTES_FILE_LIMIT = 4096;

struct ReleaseNotes {
    std::string version;
    std::string notes;
    bool operator==(const ReleaseNotes&) const = default;
};

// The version on the first line, the notes after it.
std::string format_release_notes(const ReleaseNotes& notes);

// Nothing for a file no launcher wrote: empty, too long, without a version
// line, or not UTF-8.
std::optional<ReleaseNotes> parse_release_notes(std::string_view text);

}  // namespace tarv
