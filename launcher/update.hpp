#pragma once
// The update step: decide from the release manifest and the installed
// version, then download, verify and install. It never ends the process and
// never shows anything; every failure becomes `Failed`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "common/result.hpp"
#include "launcher/fetch.hpp"
#include "launcher/file_system.hpp"
#include "launcher/options.hpp"
#include "launcher/release_signature.hpp"
#include "launcher/semver.hpp"

namespace tarv::launcher {

struct Installed {
    std::string version;
};
struct AlreadyCurrent {
    std::string version;
};
struct Failed {
    std::string error;
};
using UpdateOutcome = std::variant<Installed, AlreadyCurrent, Failed>;

// What the decision hands to the download and install.
struct GoAhead {
    Version release;
    std::string artifact_location;
    std::optional<std::uint64_t> size;
    std::string sha256;
};
using UpdateDecision = std::variant<Failed, AlreadyCurrent, GoAhead>;

// What the update step reaches outside itself; tests hand in their own.
struct UpdateEnvironment {
    FileSystem& fs;
    std::function<Result<std::string>(std::string_view location, std::uint64_t limit)> fetch;
    // OVERLAY_UPDATE_MANIFEST, absent when unset or not valid text.
    std::optional<std::string> manifest_variable;
    // The minisign public key the manifest must be signed with; empty: the
    // manifest is not checked.
    std::string release_key = std::string(built_in_release_key());
    // The artifact's fetch, piece by piece as it arrives; when empty, `fetch`
    // in one piece (tests).
    std::function<Status(std::string_view location, std::uint64_t limit, const ChunkSink& sink)> fetch_into{};
};

// The real fetcher and environment variable, with `fs` for every file
// operation of the step (tests of crashes hand in their own).
UpdateEnvironment real_update_environment(FileSystem& fs = real_file_system());

UpdateDecision decide_update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                             const UpdateEnvironment& env);

// Puts back an executable that an interrupted install left aside first.
UpdateOutcome run_update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                         const UpdateEnvironment& env);

// The log line's message for an outcome.
std::string describe_outcome(const UpdateOutcome& outcome);

}  // namespace tarv::launcher
