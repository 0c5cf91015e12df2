#pragma once
// The update step: decide from the release manifest and the installed
// version, then download, verify and install. It never ends the process and
// never shows anything; every failure becomes `Failed`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "launcher/download/fetch.hpp"
#include "launcher/system/file_system.hpp"
#include "launcher/options.hpp"
#include "launcher/release/semver.hpp"

namespace tarv::launcher {

struct Installed {
    std::string version;
    // The installed version an explicit downgrade went below.
    std::optional<std::string> downgraded_from{};
    // How the build came: "full", "compressed" or "patch from {version}",
    // and the bytes that download brought.
    std::string route{};
    std::uint64_t bytes = 0;
    // One line per cheaper route that was tried or offered and fell through.
    std::vector<std::string> skipped{};
};
struct AlreadyCurrent {
    std::string version;
};
struct Failed {
    std::string error;
    std::vector<std::string> skipped{};
};
using UpdateOutcome = std::variant<Installed, AlreadyCurrent, Failed>;

// A compressed download or a patch, its location resolved; for a
// compressed download `base_sha256` is empty.
struct PackedDownload {
    std::string location;
    std::uint64_t size = 0;
    std::string sha256;
    std::string base_sha256;
};

// What the decision hands to the download and install.
struct GoAhead {
    Version release;
    std::string artifact_location;
    std::optional<std::uint64_t> size;
    std::string sha256;
    // Set when the release is older than what is installed (only with
    // `allow_downgrade`): the installed version.
    std::optional<Version> downgrade_from;
    // The version the installed build counts as, which a patch starts from.
    Version installed{};
    // Of the formats this launcher knows; a location that does not resolve
    // leaves its entry out with a line in `skipped`.
    std::optional<PackedDownload> compressed{};
    std::vector<PackedDownload> patches{};
    std::vector<std::string> skipped{};
};
using UpdateDecision = std::variant<Failed, AlreadyCurrent, GoAhead>;

// The manifest and its signature together must arrive within this; a host
// that sends one byte a second would otherwise hold the overlay's start for
// weeks (the update runs first).
inline constexpr std::chrono::seconds MANIFEST_DEADLINE{30};
// The artifact's budget is this plus its size at the floor rate below (the
// size limit when the manifest gives none): a slow line gets through, a host
// that drips it does not.
inline constexpr std::chrono::seconds ARTIFACT_GRACE{60};
inline constexpr std::uint64_t ARTIFACT_MIN_RATE = 64 * 1024;  // bytes per second

struct UpdateTimes {
    std::chrono::milliseconds manifest_deadline = MANIFEST_DEADLINE;
    std::chrono::milliseconds artifact_grace = ARTIFACT_GRACE;
    std::uint64_t artifact_min_rate = ARTIFACT_MIN_RATE;

    // The whole artifact's budget for a given size.
    std::chrono::milliseconds artifact_budget(std::optional<std::uint64_t> size) const;
};

// A fetch within `budget` (zero: none) overall.
using FetchFunction = std::function<Result<std::string>(std::string_view location, std::uint64_t limit,
                                                        std::chrono::milliseconds budget)>;
using FetchIntoFunction = std::function<Status(std::string_view location, std::uint64_t limit,
                                               std::chrono::milliseconds budget, const ChunkSink& sink)>;

// What the update step reaches outside itself; tests hand in their own.
struct UpdateEnvironment {
    FileSystem& fs;
    FetchFunction fetch;
    // OVERLAY_UPDATE_MANIFEST, absent when unset or not valid text.
    std::optional<std::string> manifest_variable;
    // The minisign public keys of which one must have signed the manifest;
    // none: the manifest is not checked.
    std::vector<std::string> release_keys{};
    // The artifact's fetch, piece by piece as it arrives; when empty, `fetch`
    // in one piece (tests).
    FetchIntoFunction fetch_into{};
    UpdateTimes times{};
    // The wall clock, for the manifest's expiry.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// The real fetcher and environment variable, with `fs` for every file
// operation of the step (tests of crashes hand in their own) and the release
// keys the program was built with.
UpdateEnvironment real_update_environment(FileSystem& fs, std::vector<std::string> release_keys);

// Reads the manifest and the installed version and decides. Keeps the floor
// (FLOOR_FILE) at the highest version found installed and repairs a damaged
// "version.json" from it; writes nothing else.
UpdateDecision decide_update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                             const UpdateEnvironment& env);

// Finishes or undoes an install that a previous run left half done first.
UpdateOutcome run_update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                         const UpdateEnvironment& env);

// The log line's message for an outcome; a launcher that checks no
// signature says so on every line it writes for an update.
std::string describe_outcome(const UpdateOutcome& outcome, bool signature_checked = true);

// Every line an update writes: one per route that fell through ("patch
// skipped: …", "compressed download skipped: …"), then describe_outcome's.
std::vector<std::string> describe_update(const UpdateOutcome& outcome, bool signature_checked = true);

inline constexpr std::string_view UNSIGNED_NOTE = "manifest not signature-checked";

}  // namespace tarv::launcher
