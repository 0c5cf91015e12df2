#include "launcher/install/installed_version.hpp"

#include <fmt/format.h>

#include "launcher/download/fetch.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/release/manifest.hpp"

namespace tarv::launcher {
namespace {

// A version record's version, or nothing when the file is missing, longer
// than the manifest's limit (damage), not such a record, or not a version.
std::optional<Version> read_version_file(FileSystem& fs, const std::filesystem::path& path) {
    auto bytes = fs.read_file(path, MANIFEST_LIMIT + 1);
    if (!bytes || bytes->size() > MANIFEST_LIMIT) return std::nullopt;
    auto record = read_installed_version(*bytes);
    if (!record) return std::nullopt;
    auto version = parse_version(strip_version_prefix(record->version));
    if (!version) return std::nullopt;
    return std::move(*version);
}

// Writes a version record beside its destination, then moves it in with one
// replacing rename. Failures only cost a later run the repair.
void write_version_file(FileSystem& fs, const std::filesystem::path& install_dir, std::string_view staged_name,
                        std::string_view name, const Version& version) {
    auto record = serialize_installed_version(InstalledVersion{canonical_text(version)});
    if (!record) return;
    if (!fs.create_directories(install_dir / STAGING_DIR)) return;
    const auto staged = install_dir / STAGING_DIR / staged_name;
    if (!fs.write_file_synced(staged, *record)) return;
    if (!fs.rename_replacing(staged, install_dir / name)) (void)fs.remove_file(staged);
}

bool is_lower(const Version& a, const Version& b) { return compare_versions(a, b) < 0; }

}  // namespace

Result<Version> installed_version(FileSystem& fs, const std::filesystem::path& install_dir,
                                  const std::optional<std::string>& given) {
    // A missing or damaged record froze updates for good before the floor.
    const auto floor = read_version_file(fs, install_dir / FLOOR_FILE);
    if (given) {
        auto version = parse_version(strip_version_prefix(*given));
        if (!version) return fail(fmt::format("invalid installed version: {}", version.error()));
        if (floor && is_lower(*version, *floor)) return *floor;
        return std::move(*version);
    }
    const auto record = read_version_file(fs, install_dir / VERSION_FILE);
    if (!record) {
        if (!floor) return *parse_version(DEFAULT_INSTALLED_VERSION);
        write_version_file(fs, install_dir, STAGED_VERSION_FILE, VERSION_FILE, *floor);
        return *floor;
    }
    if (floor && is_lower(*record, *floor)) return *floor;
    if (!floor || compare_versions(*record, *floor) != 0) {
        write_version_file(fs, install_dir, STAGED_FLOOR_FILE, FLOOR_FILE, *record);
    }
    return *record;
}

void record_floor(FileSystem& fs, const std::filesystem::path& install_dir, const Version& version) {
    write_version_file(fs, install_dir, STAGED_FLOOR_FILE, FLOOR_FILE, version);
}

}  // namespace tarv::launcher
