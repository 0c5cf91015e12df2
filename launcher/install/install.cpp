/*
 * Downloads a release into the staging folder, installs it by renames, and settles installs that
 * were cut short. A StagedDownload counts and hashes the bytes on their way to the staged file;
 * after its finish(), install_staged_release() writes the new record and a pending note beside it
 * and then moves the files. The note holds the version and digest being installed, and
 * settle_interrupted_install() compares that digest with the executable it finds to tell how far a
 * stopped run got. Settling comes before a new download or install, since it clears leftovers from
 * staging and brings back a backup the install would delete.
 */
#include "launcher/install/install.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "launcher/install/install_layout.hpp"
#include "launcher/release/manifest.hpp"
#include "launcher/system/native_string.hpp"
#include "launcher/download/fetch.hpp"
#include "launcher/download/sha256.hpp"

namespace tarv::launcher {

Status replace_file(FileSystem& fs, const std::filesystem::path& source, const std::filesystem::path& destination) {
    // One replacing rename: at every instant the destination is either the
    // old file or the new one, never missing.
    if (auto moved = fs.rename_replacing(source, destination); !moved) {
        return fail(fmt::format("move {}: {}", display_path(destination), moved.error()));
    }
    return {};
}

namespace {

// The download and the install both build the name from the canonical version text, so they meet
// at the same file when given the same version.
std::filesystem::path staged_executable(const std::filesystem::path& install_dir, const Version& version) {
    return install_dir / STAGING_DIR / staged_executable_name(canonical_text(version));
}

Status create_staging(FileSystem& fs, const std::filesystem::path& install_dir) {
    if (auto made = fs.create_directories(install_dir / STAGING_DIR); !made) {
        return fail(fmt::format("create staging folder: {}", made.error()));
    }
    return {};
}

// The rename keeps the mode, so the file must be runnable before it moves.
Status make_runnable(FileSystem& fs, const std::filesystem::path& staged_exe) {
    if (auto mode = fs.make_executable(staged_exe); !mode) {
        return fail(fmt::format("set mode {}: {}", display_path(staged_exe), mode.error()));
    }
    return {};
}

// read_pending() reads this form back and needs both keys, so the two change together.
std::string pending_text(std::string_view version, std::string_view digest) {
    return nlohmann::json{{"version", version}, {"sha256", digest}}.dump();
}

struct Pending {
    std::string version;
    std::string sha256;
};

// Gives nothing for a note that is unreadable, cut off or lacking a text field, as a run stopped
// while writing it may leave. The caller then treats it as no note at all.
std::optional<Pending> read_pending(FileSystem& fs, const std::filesystem::path& path) {
    // A note is far shorter than 4,096 bytes; a longer file is cut there and then normally fails
    // to parse.
    auto bytes = fs.read_file(path, 4096);
    if (!bytes) return std::nullopt;
    // With exceptions off, bad text yields a discarded value, which is not an object and fails the
    // test below.
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (!json.is_object() || !json.contains("version") || !json.contains("sha256") || !json["version"].is_string() ||
        !json["sha256"].is_string()) {
        return std::nullopt;
    }
    return Pending{json["version"].get<std::string>(), json["sha256"].get<std::string>()};
}

// True when the file at `path` has the digest `hex`.
bool has_digest(FileSystem& fs, const std::filesystem::path& path, std::string_view hex) {
    // The extra byte tells a file of exactly the limit from a longer one: 157,286,400 bytes are
    // hashed, while a read that returns 157,286,401 is refused instead of hashing a cut-off file.
    auto bytes = fs.read_file(path, ARTIFACT_LIMIT + 1);
    if (!bytes || bytes->size() > ARTIFACT_LIMIT) return false;
    auto digest = sha256_hex(*bytes);
    return digest && digests_match(*digest, hex);
}

}  // namespace

// Acts on what the note and the folder show together. The noted digest in place means the
// executable had moved, so the record is completed; no executable but a backup means it had not,
// so the backup returns. An executable with another digest is left alone, as when the run stopped
// before moving it aside. An error returned from here leaves the note, so the next run can try
// again.
Status settle_interrupted_install(FileSystem& fs, const std::filesystem::path& install_dir) {
    const auto current = install_dir / overlay_executable_name();
    const auto backup = install_dir / backup_executable_name();
    const auto staging = install_dir / STAGING_DIR;
    const auto pending_path = staging / PENDING_FILE;
    const auto pending = fs.exists(pending_path) ? read_pending(fs, pending_path) : std::nullopt;

    // The digest comes last because it reads and hashes the whole executable, which is needed just
    // when a note exists.
    if (pending && fs.exists(current) && has_digest(fs, current, pending->sha256)) {
        // Stopped between the executable's move and the record's: finishing
        // keeps the previous build as the backup, where reinstalling would
        // have deleted it and backed up the new one in its place.
        const auto record = install_dir / VERSION_FILE;
        const auto staged_record = staging / STAGED_VERSION_FILE;
        Status recorded = fs.exists(staged_record) ? replace_file(fs, staged_record, record) : Status{};
        // With no staged record in the folder, one is built from the note, which carries the same
        // version and digest. It too is flushed in staging before it moves, so the old record is
        // never half overwritten.
        if (!fs.exists(staged_record)) {
            auto text = serialize_installed_version(InstalledVersion{pending->version, pending->sha256});
            if (!text) return fail(fmt::format("serialize installed version: {}", text.error()));
            if (auto written = fs.write_file_synced(staged_record, *text); !written) return written;
            recorded = replace_file(fs, staged_record, record);
        }
        if (!recorded) return fail(fmt::format("finish interrupted install: {}", recorded.error()));
    } else if (pending && !fs.exists(current) && fs.exists(backup)) {
        // Stopped between moving the current executable aside and moving
        // the new one in: the backup goes back. Without such a note a
        // missing executable is not relabelled with the backup (an older
        // build under the newer record, and no backup left): the update
        // repairs it, and the launch falls back to the backup meanwhile.
        if (auto moved = fs.rename_replacing(backup, current); !moved) {
            return fail(fmt::format("restore {}: {}", display_path(current), moved.error()));
        }
    }
    // Removed after the repair, not before: a stop in between leaves the note, and settling again
    // reaches the same result. An unreadable note goes here as well.
    if (fs.exists(pending_path)) (void)fs.remove_file(pending_path);

    // Downloads of runs that were killed would otherwise stay for ever.
    // A folder that cannot be listed keeps them until a later run can.
    if (auto names = fs.list_folder(staging)) {
        for (const auto& name : *names) {
            if (display_path(name).ends_with(".download")) (void)fs.remove_file(staging / name);
        }
    }
    return {};
}

StagedDownload::StagedDownload(FileSystem& fs, std::filesystem::path path, std::unique_ptr<FileWriter> writer,
                               Sha256 sha, std::optional<std::uint64_t> expected_size, bool made_staging)
    : fs_(&fs),
      path_(std::move(path)),
      writer_(std::move(writer)),
      sha_(std::move(sha)),
      expected_size_(expected_size),
      made_staging_(made_staging) {}

// Covers a download dropped before finish(), such as one whose transfer or write failed. A
// moved-from object has a null writer_, so it does not delete the file its successor is still
// writing.
StagedDownload::~StagedDownload() {
    if (writer_ && !done_) discard();
}

Result<StagedDownload> StagedDownload::begin(FileSystem& fs, const std::filesystem::path& install_dir,
                                             const Version& version, std::optional<std::uint64_t> expected_size) {
    return begin(fs, install_dir, staged_executable_name(canonical_text(version)), expected_size);
}

Result<StagedDownload> StagedDownload::begin(FileSystem& fs, const std::filesystem::path& install_dir,
                                             const std::filesystem::path& name,
                                             std::optional<std::uint64_t> expected_size) {
    // Asked before create_staging(), after which the folder exists either way and its origin could
    // no longer be told.
    const bool made_staging = !fs.exists(install_dir / STAGING_DIR);
    if (auto made = create_staging(fs, install_dir); !made) return std::unexpected(std::move(made.error()));
    auto sha = Sha256::create();
    if (!sha) return std::unexpected(std::move(sha.error()));
    auto path = install_dir / STAGING_DIR / name;
    auto writer = fs.create_file(path);
    if (!writer) {
        if (made_staging) (void)fs.remove_empty_folder(install_dir / STAGING_DIR);
        return std::unexpected(std::move(writer.error()));
    }
    return StagedDownload(fs, std::move(path), std::move(*writer), std::move(*sha), expected_size, made_staging);
}

// Adds the piece to the count before anything else. With 1,000 bytes expected and 900 received, a
// piece of 200 makes 1,100 and fails, and none of it is hashed or written. A failure leaves the
// file for the destructor to remove.
Status StagedDownload::write(std::string_view bytes) {
    received_ += bytes.size();
    // Past the manifest's size the download has failed already: ending the
    // transfer here keeps a host from sending up to the size limit.
    if (expected_size_ && received_ > *expected_size_) {
        return fail(fmt::format("download size mismatch: expected {}, received more", *expected_size_));
    }
    if (auto hashed = sha_.update(bytes); !hashed) return hashed;
    return writer_->write(bytes);
}

Status StagedDownload::finish(std::string_view expected_sha256) {
    // Set first, so the destructor leaves the file alone from now on: a success must stay staged,
    // and each failure below discards it itself.
    done_ = true;
    const auto failed = [this](std::string message) -> Status {
        discard();
        return fail(std::move(message));
    };
    // write() has already refused anything longer, so this catches a transfer that ended early,
    // such as 900 bytes of 1,000.
    if (expected_size_ && *expected_size_ != received_) {
        return failed(fmt::format("download size mismatch: expected {}, received {}", *expected_size_, received_));
    }
    auto digest = sha_.finish_hex();
    if (!digest) return failed(std::move(digest.error()));
    if (!digests_match(*digest, expected_sha256)) {
        return failed(fmt::format("download checksum did not match the release manifest: expected {}, received {}",
                                  trim_digest(expected_sha256), *digest));
    }
    digest_ = std::move(*digest);
    // Flushed after the checks, so a download that fails them is not forced to disk first.
    if (auto flushed = writer_->finish(); !flushed) return failed(std::move(flushed.error()));
    writer_.reset();
    if (auto runnable = make_runnable(*fs_, path_); !runnable) return failed(std::move(runnable.error()));
    return {};
}

void StagedDownload::discard() {
    done_ = true;
    // The writer goes before the file: Windows can refuse to delete a file that is still held
    // open.
    writer_.reset();
    (void)fs_->remove_file(path_);
    if (made_staging_) (void)fs_->remove_empty_folder(path_.parent_path());
}

// Returns the recorded digest when the executable is missing, unreadable or different from it, and
// nothing when it matches. A record that cannot be read or has no digest also gives nothing, since
// there is no value to compare with.
std::optional<std::string> damaged_executable(FileSystem& fs, const std::filesystem::path& install_dir) {
    auto bytes = fs.read_file(install_dir / VERSION_FILE, MANIFEST_LIMIT + 1);
    if (!bytes || bytes->size() > MANIFEST_LIMIT) return std::nullopt;
    auto record = read_installed_version(*bytes);
    if (!record || !record->sha256) return std::nullopt;
    const auto current = install_dir / overlay_executable_name();
    if (fs.exists(current) && has_digest(fs, current, *record->sha256)) return std::nullopt;
    return std::move(record->sha256);
}

// Expects the executable of this version to be staged, flushed and runnable already, with digest
// being its own: settling later relies on that digest to recognise it. replace_damaged overwrites
// the current executable without backing it up; otherwise it becomes the backup.
Status install_staged_release(FileSystem& fs, const std::filesystem::path& install_dir, const Version& version,
                              std::string_view digest, bool replace_damaged) {
    const std::string version_text = canonical_text(version);
    const auto pending = install_dir / STAGING_DIR / PENDING_FILE;
    const auto staged_exe = staged_executable(install_dir, version);
    const auto staged_version = install_dir / STAGING_DIR / STAGED_VERSION_FILE;
    const auto current = install_dir / overlay_executable_name();
    const auto backup = install_dir / backup_executable_name();

    auto record = serialize_installed_version(InstalledVersion{version_text, std::string(digest)});
    if (!record) return fail(fmt::format("serialize installed version: {}", record.error()));
    // The record is staged before the note is written, so a run that stops after the note normally
    // has both to finish from.
    if (auto written = fs.write_file_synced(staged_version, *record); !written) return written;
    // From here on the install folder changes; the note says what to finish.
    if (auto noted = fs.write_file_synced(pending, pending_text(version_text, digest)); !noted) return noted;
    // For failures after the note is written. The moves have been undone as far as possible by
    // then, so the note must go, or the next settling would act on an install that was given up.
    const auto give_up = [&](std::string message) -> Status {
        (void)fs.remove_file(pending);
        return fail(std::move(message));
    };

    if (replace_damaged) {
        // The rename replaces what is left of the current executable; the
        // backup, perhaps the only build that still runs, is kept.
        if (auto moved = fs.rename_replacing(staged_exe, current); !moved) {
            return give_up(fmt::format("install downloaded overlay: {}", moved.error()));
        }
        // A failure here leaves no executable under the current name, because the damaged one was
        // overwritten; the backup is still there.
        if (auto recorded = replace_file(fs, staged_version, install_dir / VERSION_FILE); !recorded) {
            (void)fs.remove_file(current);
            return give_up(fmt::format("record installed version: {}", recorded.error()));
        }
        (void)fs.remove_file(pending);
        return {};
    }
    // The backup name is cleared before the current build takes it. From here until the move
    // below, the current executable is the one installed build.
    if (fs.exists(backup)) {
        if (auto removed = fs.remove_file(backup); !removed) {
            return give_up(fmt::format("remove old backup: {}", removed.error()));
        }
    }
    bool backed_up = false;
    if (fs.exists(current)) {
        if (auto moved = fs.rename_replacing(current, backup); !moved) {
            return give_up(fmt::format("back up current overlay: {}", moved.error()));
        }
        backed_up = true;
    }
    // Between the previous move and this one no executable has the current name. A run stopped
    // there is the case settling answers by moving the backup back.
    if (auto moved = fs.rename_replacing(staged_exe, current); !moved) {
        if (backed_up) (void)fs.rename_replacing(backup, current);
        return give_up(fmt::format("install downloaded overlay: {}", moved.error()));
    }
    // The executable is in and the record still names the old version. A stop here is finished
    // forward by settling, while a failed move is rolled back, so executable and record agree
    // again.
    if (auto recorded = replace_file(fs, staged_version, install_dir / VERSION_FILE); !recorded) {
        (void)fs.remove_file(current);
        if (backed_up) (void)fs.rename_replacing(backup, current);
        return give_up(fmt::format("record installed version: {}", recorded.error()));
    }
    (void)fs.remove_file(pending);
    // If the note could not be removed, the next settling finds the executable with the noted
    // digest and records the same version again.
    return {};
}

}  // namespace tarv::launcher
