/*
 * Writes and reads a small text format in which the first newline separates a version from
 * free-form notes; the reader checks size and encoding before it looks at the content.
 */
#include "common/release_notes.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace tarv {

std::string format_release_notes(const ReleaseNotes& notes) { return notes.version + "\n" + notes.notes; }

std::optional<ReleaseNotes> parse_release_notes(std::string_view text) {
    if (text.size() > RELEASE_NOTES_FILE_LIMIT || !is_valid_utf8(text)) return std::nullopt;
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view version = text.substr(0, end);
    // A version is one short token of printable ASCII.
    const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
    // A carriage return counts as part of the version and fails this test, so a first line ending
    // in CR LF is refused.
    if (version.empty() || version.size() > 64 || !std::ranges::all_of(version, printable)) return std::nullopt;
    // Later newlines stay in the notes, and "1.2\n" gives version "1.2" with empty notes.
    return ReleaseNotes{std::string(version), std::string(text.substr(end + 1))};
}

}  // namespace tarv
