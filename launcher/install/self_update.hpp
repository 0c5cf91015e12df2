#pragma once
// The launcher replacing its own executable with the one a release names,
// before the overlay's update in the same run. Never fatal: a failure leaves
// the running launcher in place and says why.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "launcher/download/transfer.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/release/decision.hpp"
#include "launcher/release/manifest.hpp"
#include "launcher/release/semver.hpp"
#include "launcher/system/file_system.hpp"

namespace tarv::launcher {

// The launcher that runs: its executable and the version it was built as.
struct RunningLauncher {
    std::filesystem::path executable;
    Version version;
};

// The new launcher that took the running one's name, and how it came.
struct LauncherReplaced {
    std::string version;
    RouteKind route = RouteKind::full;
    std::uint64_t bytes = 0;
};

// What came of it: replaced, failed (the running launcher stays), or
// neither when there was nothing to do.
struct LauncherUpdate {
    std::optional<LauncherReplaced> replaced{};
    std::optional<std::string> failed{};
    // The cheaper routes that were offered and fell through.
    std::vector<SkippedRoute> skipped{};
};

// Replaces `running.executable` with the release's launcher when that is
// newer and has other bytes (a build whose version was not raised is not
// fetched again and again).
// The executable must lie in `install_dir`: one started from elsewhere (a
// build folder, with --install-dir) is left alone. The download goes the
// overlay's ways (patch from the running executable, compressed, full),
// through `downloader`, staged in ".update" with size and digest checked.
// With `move_aside` the running executable is renamed to
// replaced_launcher_path first and the new one moved to its name (put back
// when that move fails); without, the new one replaces it in one rename.
// Call only with the update lock.
LauncherUpdate update_own_launcher(FileSystem& fs, const std::filesystem::path& install_dir,
                                   const RunningLauncher& running, const LauncherRelease& release,
                                   std::string_view manifest_location, const Downloader& downloader,
                                   bool move_aside = running_executable_moves_aside());

// Removes the executable a previous run moved aside, when it is there;
// failures wait for a later start.
void remove_replaced_launcher(FileSystem& fs, const std::filesystem::path& launcher);

}  // namespace tarv::launcher
