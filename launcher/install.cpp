/*
 * Checks a downloaded executable against the manifest and swaps it into the install folder.
 * install_release() first writes the executable and its version record to the staging folder, then
 * moves the current build to the backup name and the staged files to their final names, undoing
 * the moves when one fails. restore_interrupted_install() has to run before it: an install deletes
 * the old backup, which after an interrupted run may be the one build left.
 */
#include "launcher/install.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

#include "launcher/layout.hpp"
#include "launcher/manifest.hpp"
#include "launcher/native.hpp"
#include "launcher/sha256.hpp"

namespace tarv::launcher {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Removes whole code points, first from the front and then from the back. An end that does not
// decode as UTF-8 stops the trimming there.
std::string_view trim_white_space(std::string_view s) {
    for (;;) {
        if (s.empty()) return s;
        const auto cp = utf8_code_point_at(s, 0);
        if (!cp || !is_white_space(cp->code_point)) break;
        s.remove_prefix(cp->length);
    }
    for (;;) {
        if (s.empty()) return s;
        // Steps back over continuation bytes (10xxxxxx), three at most, to the first byte of the
        // last code point. U+3000 is E3 80 80: two steps from the last 80 reach E3, and its length
        // of 3 ends at the end of the text.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const auto cp = utf8_code_point_at(s, start);
        // The code point must end where the text ends. For a space followed by a stray 80 byte,
        // the step back finds the space, but 0 + 1 is not 2, so nothing is cut.
        if (!cp || start + cp->length != s.size() || !is_white_space(cp->code_point)) break;
        s.remove_suffix(cp->length);
    }
    return s;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool digests_match(std::string_view computed_hex, std::string_view expected) {
    expected = trim_white_space(expected);
    if (expected.size() != computed_hex.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (ascii_lower(expected[i]) != ascii_lower(computed_hex[i])) return false;
    }
    return true;
}

Status verify_download(std::string_view bytes, std::optional<std::uint64_t> expected_size,
                       std::string_view expected_sha256) {
    // The length costs nothing to compare, so a truncated download is reported as such without
    // being hashed.
    if (expected_size && *expected_size != bytes.size()) {
        return fail(fmt::format("download size mismatch: expected {}, received {}", *expected_size, bytes.size()));
    }
    auto digest = sha256_hex(bytes);
    if (!digest) return fail(digest.error());
    if (!digests_match(*digest, expected_sha256)) return fail("download checksum did not match the release manifest");
    return {};
}

Status replace_file(FileSystem& fs, const std::filesystem::path& source, const std::filesystem::path& destination) {
    // One replacing rename: at every instant the destination is either the
    // old file or the new one, never missing.
    if (auto moved = fs.rename_replacing(source, destination); !moved) {
        return fail(fmt::format("move {}: {}", display_path(destination), moved.error()));
    }
    return {};
}

Status restore_interrupted_install(FileSystem& fs, const std::filesystem::path& install_dir) {
    const auto current = install_dir / overlay_executable_name();
    const auto backup = install_dir / backup_executable_name();
    // An executable in place wins, whatever the backup holds: after a completed install both
    // exist, and moving the backup would undo the update.
    if (fs.exists(current) || !fs.exists(backup)) return {};
    if (auto moved = fs.rename_replacing(backup, current); !moved) {
        return fail(fmt::format("restore {}: {}", display_path(current), moved.error()));
    }
    return {};
}

Status install_release(FileSystem& fs, const std::filesystem::path& install_dir, const Version& version,
                       std::string_view executable) {
    const std::string version_text = canonical_text(version);
    const auto staging = install_dir / STAGING_DIR;
    const auto staged_exe = staging / staged_executable_name(version_text);
    const auto staged_version = staging / STAGED_VERSION_FILE;
    const auto current = install_dir / overlay_executable_name();
    const auto backup = install_dir / backup_executable_name();

    if (auto made = fs.create_directories(staging); !made) {
        return fail(fmt::format("create staging folder: {}", made.error()));
    }
    if (auto written = fs.write_file_synced(staged_exe, executable); !written) return written;
    // The rename keeps the mode, so the file must be runnable before it moves.
    if (auto mode = fs.make_executable(staged_exe); !mode) {
        return fail(fmt::format("set mode {}: {}", display_path(staged_exe), mode.error()));
    }
    auto record = serialize_installed_version(InstalledVersion{version_text});
    if (!record) return fail(fmt::format("serialize installed version: {}", record.error()));
    if (auto written = fs.write_file_synced(staged_version, *record); !written) return written;

    // Until here nothing outside the staging folder has changed. The old backup goes once the new
    // build and its record are flushed, so a full disk during staging costs nothing.
    if (fs.exists(backup)) {
        if (auto removed = fs.remove_file(backup); !removed) {
            return fail(fmt::format("remove old backup: {}", removed.error()));
        }
    }
    bool backed_up = false;
    if (fs.exists(current)) {
        if (auto moved = fs.rename_replacing(current, backup); !moved) {
            return fail(fmt::format("back up current overlay: {}", moved.error()));
        }
        backed_up = true;
    }
    if (auto moved = fs.rename_replacing(staged_exe, current); !moved) {
        // Without an earlier executable there is nothing to put back, and the backup name is
        // empty.
        if (backed_up) (void)fs.rename_replacing(backup, current);
        return fail(fmt::format("install downloaded overlay: {}", moved.error()));
    }
    // The record moves last, so it never names a build that is not in yet. If it cannot move, the
    // new executable goes too, because the old record would describe the wrong build.
    if (auto recorded = replace_file(fs, staged_version, install_dir / VERSION_FILE); !recorded) {
        (void)fs.remove_file(current);
        if (backed_up) (void)fs.rename_replacing(backup, current);
        return fail(fmt::format("record installed version: {}", recorded.error()));
    }
    return {};
}

}  // namespace tarv::launcher
