#pragma once
// Checking a downloaded executable and swapping it into the install folder
// with a backup of the one it replaces.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "launcher/system/file_system.hpp"
#include "launcher/download/sha256.hpp"
#include "launcher/release/semver.hpp"

namespace tarv::launcher {

// Moves the source to the destination's name in one replacing rename.
Status replace_file(FileSystem& fs, const std::filesystem::path& source, const std::filesystem::path& destination);

// Settles what a run that was stopped half-way (killed, power cut) left:
// an install whose new executable is in place is finished (its record moved
// in), any other is undone (a backup without an executable goes back to the
// executable's name), and staged downloads are removed. Call only with the
// lock, before anything reads "version.json".
Status settle_interrupted_install(FileSystem& fs, const std::filesystem::path& install_dir);

// The new executable written into ".update" as it downloads, counted and
// hashed on the way, so it is never held in memory whole.
class StagedDownload {
public:
    // Creates the staging folder and the staged file.
    static Result<StagedDownload> begin(FileSystem& fs, const std::filesystem::path& install_dir,
                                        const Version& version, std::optional<std::uint64_t> expected_size);
    // The same under another name in the staging folder.
    static Result<StagedDownload> begin(FileSystem& fs, const std::filesystem::path& install_dir,
                                        const std::filesystem::path& name, std::optional<std::uint64_t> expected_size);
    StagedDownload(StagedDownload&&) noexcept = default;
    // An unfinished download is removed.
    ~StagedDownload();

    // A byte past the manifest's size fails at once, which ends the
    // transfer: nothing beyond it is taken in.
    Status write(std::string_view bytes);
    // The length (when the manifest gives one), then SHA-256; then the file
    // is flushed and made runnable. On failure the staged file is removed.
    Status finish(std::string_view expected_sha256);
    // The executable's digest, once `finish` succeeded.
    const std::string& digest() const { return digest_; }
    const std::filesystem::path& path() const { return path_; }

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
    std::string digest_;
};

// Moves the executable that a finished StagedDownload left staged into place
// with a staged "version.json", keeping the current one as the backup; a
// failed move puts the previous executable back as far as it can. While it
// runs, PENDING_FILE names the version and `digest` so an interrupted install
// can be settled by the next run.
// With `replace_damaged` the current executable is missing or damaged: it
// is replaced, never made the backup, and the backup stays as it is.
Status install_staged_release(FileSystem& fs, const std::filesystem::path& install_dir, const Version& version,
                              std::string_view digest, bool replace_damaged = false);

// The digest the install folder's record names, when the current executable
// is missing or has another: it was damaged, deleted or quarantined after
// its install. A record without a digest (written by an older launcher or
// installer) is taken as intact.
std::optional<std::string> damaged_executable(FileSystem& fs, const std::filesystem::path& install_dir);

}  // namespace tarv::launcher
