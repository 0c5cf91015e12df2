#pragma once
// The update's flow: the manifest and its signature fetched, the decision
// (release/decision.hpp), then the routes tried cheapest first, the
// executable staged, verified and installed. It never ends the process and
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
#include "launcher/download/transfer.hpp"
#include "launcher/install/self_update.hpp"
#include "launcher/download/update_observer.hpp"
#include "launcher/options.hpp"
#include "launcher/release/decision.hpp"
#include "launcher/release/semver.hpp"
#include "launcher/system/file_system.hpp"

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
    // The installed release again, over a missing or damaged executable.
    bool repaired = false;
    // Why the note for the overlay's first start could not be left; empty
    // when it was.
    std::string notes_problem{};
};
using UpdateOutcome = std::variant<Installed, AlreadyCurrent, Failed>;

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
    // The launcher that runs, which a release's newer launcher replaces;
    // none: it is left alone (tests).
    std::optional<RunningLauncher> own_launcher{};
    // Lines for the log that do not end the step: the launcher's own update.
    std::function<void(const std::string&)> note = [](const std::string&) {};
    // Told how the update goes, and asked whether the player skipped it;
    // none: nobody watches.
    UpdateObserver* observer = nullptr;
    // Given the User-Agent the fetches send from here on, before the
    // manifest's; none: they send what they were made with (tests).
    std::function<void(std::string)> set_user_agent{};
    // OVERLAY_UPDATE_CHANNEL, absent when unset or not valid text.
    std::optional<std::string> channel_variable{};
};

// The real fetcher and environment variable, with `fs` for every file
// operation of the step (tests of crashes hand in their own) and the release
// keys the program was built with. With `observer`, its skip also ends the
// fetches while they wait for bytes.
UpdateEnvironment real_update_environment(FileSystem& fs, std::vector<std::string> release_keys,
                                          UpdateObserver* observer = nullptr);

// Fetches the manifest of the channel the install follows (and its
// signature; CHANNEL_FILE keeps a channel the flag or the variable chose),
// reads the installed version and
// decides. Keeps the floor (FLOOR_FILE) at the highest version found
// installed and repairs a damaged "version.json" from it; with `own_launcher`
// it replaces the launcher with a newer one the verified manifest names
// (self_update.hpp) and tells `note`; writes nothing else.
// With `damaged_digest` (what the record names of a current executable that
// is missing or damaged), the release with that version and digest is
// installed again.
UpdateDecision decide_update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                             const UpdateEnvironment& env, const std::optional<std::string>& damaged_digest = {});
// The same within what is left of the update step's `deadline`.
UpdateDecision decide_update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                             const UpdateEnvironment& env, const Deadline& deadline,
                             const std::optional<std::string>& damaged_digest = {});

// Finishes or undoes an install that a previous run left half done first.
// A skip of the player's ends it before the install's renames with
// `Failed` and SKIPPED_BY_PLAYER; the transfer's partial file is the
// staging's business.
UpdateOutcome run_update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                         const UpdateEnvironment& env);

}  // namespace tarv::launcher
