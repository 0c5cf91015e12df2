#pragma once
// Checking a downloaded executable and swapping it into the install folder
// with a backup of the one it replaces.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "launcher/file_system.hpp"
#include "launcher/sha256.hpp"
#include "launcher/semver.hpp"

namespace tarv::launcher {

// The computed digest against the manifest's: white space (Unicode's) at the
// ends of the expected text is ignored, and so is ASCII case.
bool digests_match(std::string_view computed_hex, std::string_view expected);

// Length (when the manifest gives one), then SHA-256.
Status verify_download(std::string_view bytes, std::optional<std::uint64_t> expected_size,
                       std::string_view expected_sha256);

// Moves the source to the destination's name in one replacing rename.
Status replace_file(FileSystem& fs, const std::filesystem::path& source, const std::filesystem::path& destination);

// A run stopped between moving the current executable aside and moving the
// new one in leaves the backup without an executable: the backup goes back to
// the executable's name. Nothing to do otherwise. Call only with the lock.
Status restore_interrupted_install(FileSystem& fs, const std::filesystem::path& install_dir);

// The new executable written into ".update" as it downloads, counted and
// hashed on the way, so it is never held in memory whole.
class StagedDownload {
public:
    // Creates the staging folder and the staged file.
    static Result<StagedDownload> begin(FileSystem& fs, const std::filesystem::path& install_dir,
                                        const Version& version, std::optional<std::uint64_t> expected_size);
    StagedDownload(StagedDownload&&) noexcept = default;
    // An unfinished download is removed.
    ~StagedDownload();

    // Bytes past the manifest's size are only counted, for the size check.
    Status write(std::string_view bytes);
    // The checks of verify_download, then the file is flushed and made
    // runnable; on failure the staged file is removed.
    Status finish(std::string_view expected_sha256);

private:
    StagedDownload(FileSystem& fs, std::filesystem::path path, std::unique_ptr<FileWriter> writer, Sha256 sha,
                   std::optional<std::uint64_t> expected_size, bool made_staging);
    void discard();

    FileSystem* fs_;
    std::filesystem::path path_;
    std::unique_ptr<FileWriter> writer_;
    Sha256 sha_;
    std::optional<std::uint64_t> expected_size_;
    std::uint64_t received_ = 0;
    // A failed download leaves no staging folder that was not there before.
    bool made_staging_ = false;
    bool done_ = false;
};

// Stages the executable and "version.json" in ".update", flushed, then moves
// them in; a failed move puts the previous executable back as far as it can.
Status install_release(FileSystem& fs, const std::filesystem::path& install_dir, const Version& version,
                       std::string_view executable);

// The same, for an executable that a finished StagedDownload left staged.
Status install_staged_release(FileSystem& fs, const std::filesystem::path& install_dir, const Version& version);

}  // namespace tarv::launcher
