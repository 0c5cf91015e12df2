#pragma once
// Every text the launcher writes to its log, in one place: the lines of an
// update (its outcome and the routes that fell through), of the lock, and of
// the fallback to the previous build.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/release/decision.hpp"
#include "launcher/release/semver.hpp"
#include "launcher/update.hpp"
#include "launcher/update_progress.hpp"

namespace tarv::launcher {

inline constexpr std::string_view LOCK_BUSY_MESSAGE = "another launcher owns the update lock; update skipped";
inline constexpr std::string_view LOCK_TAKEN_OVER_MESSAGE = "took over a stale update lock";
inline constexpr std::string_view UNSIGNED_NOTE = "manifest not signature-checked";
// Why an update ended when the player pressed Skip (or closed its window).
inline constexpr std::string_view SKIPPED_BY_PLAYER = "skipped by the player";

// "patch skipped: …", "compressed download skipped: …".
std::string skipped_line(const SkippedRoute& skipped);

// How an installed build came, for `Installed::route`: "patch from
// {installed}", "compressed" or "full".
std::string route_text(RouteKind route, const Version& installed);

// "started the previous build: {why the current one did not start}".
std::string previous_build_line(std::string_view reason);

// "the overlay's output is not kept: {why}", when overlay.log cannot be made.
std::string overlay_output_lost_line(std::string_view reason);

// "the installed programs' list still shows the earlier version: {why}".
std::string uninstall_entry_line(std::string_view reason);

// "launcher patch skipped: …" and "launcher compressed download skipped: …"
// for the routes that fell through, then "launcher updated to {version}
// ({route}, {bytes} bytes)" or "launcher update skipped: {why}"; nothing when
// the launcher had nothing to do.
std::vector<std::string> launcher_update_lines(const LauncherUpdate& update, const Version& running,
                                               bool signature_checked = true);

// The log line's message for an outcome; a launcher that checks no
// signature says so on every line it writes for an update.
std::string describe_outcome(const UpdateOutcome& outcome, bool signature_checked = true);

// Every line an update writes: one per route that fell through ("patch
// skipped: …", "compressed download skipped: …"), "release notes not kept:
// …" when the note for the overlay was not left, then describe_outcome's.
std::vector<std::string> describe_update(const UpdateOutcome& outcome, bool signature_checked = true);

// The update's window and terminal line.
inline constexpr std::string_view PROGRESS_WINDOW_TITLE = "Tarv Overlay update";
inline constexpr std::string_view SKIP_BUTTON_TEXT = "Skip";

// "Checking for updates…", "Getting version 1.2.0", "Installing version
// 1.2.0…", "Skipping the update…".
std::string progress_heading(const ProgressSnapshot& progress);
// "4.2 MB of 17.0 MB, 1.1 MB/s" (megabytes of a million bytes); without the
// total when the size is not known; empty before a download.
std::string progress_amount(const ProgressSnapshot& progress);
// "getting 1.2.0: 4.2 of 17.0 MB, 1.1 MB/s", for a terminal.
std::string progress_line(const ProgressSnapshot& progress);
// How far the download is, in thousandths; nothing when its size is unknown.
std::optional<int> progress_permille(const ProgressSnapshot& progress);

}  // namespace tarv::launcher
