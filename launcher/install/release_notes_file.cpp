#include "launcher/install/release_notes_file.hpp"

#include <fmt/format.h>

#include "launcher/install/install_layout.hpp"

namespace tarv::launcher {

Status write_release_notes(FileSystem& fs, const std::filesystem::path& install_dir, const ReleaseNotes& notes) {
    if (auto made = fs.create_directories(install_dir / STAGING_DIR); !made) {
        return fail(fmt::format("create staging folder: {}", made.error()));
    }
    const auto staged = install_dir / STAGING_DIR / STAGED_RELEASE_NOTES_FILE;
    if (auto written = fs.write_file_synced(staged, format_release_notes(notes)); !written) return written;
    if (auto moved = fs.rename_replacing(staged, install_dir / RELEASE_NOTES_FILE); !moved) {
        (void)fs.remove_file(staged);
        return moved;
    }
    return {};
}

}  // namespace tarv::launcher
