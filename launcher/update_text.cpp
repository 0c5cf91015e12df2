/*
 * Turns the results and progress of an update into text, without writing or showing it. The log
 * side builds its lines from an outcome: routes that fell through come first and the outcome last,
 * with the unsigned note joined on where signatures were not checked. The progress side works on a
 * ProgressSnapshot, a copy, so it needs no lock; the heading, the amount and the terminal line all
 * read the same fields, and the last two share one rate calculation.
 */
#include "launcher/update_text.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "common/overloaded.hpp"

namespace tarv::launcher {

std::string skipped_line(const SkippedRoute& skipped) {
    // Stands for RouteKind::full, whose case below leaves it unchanged.
    std::string_view name = "full download";
    switch (skipped.route) {
        case RouteKind::patch: name = "patch"; break;
        case RouteKind::compressed: name = "compressed download"; break;
        case RouteKind::full: break;
    }
    return fmt::format("{} skipped: {}", name, skipped.reason);
}

std::string route_text(RouteKind route, const Version& installed) {
    switch (route) {
        case RouteKind::patch: return fmt::format("patch from {}", canonical_text(installed));
        case RouteKind::compressed: return "compressed";
        case RouteKind::full: break;
    }
    return "full";
}

std::string previous_build_line(std::string_view reason) {
    return fmt::format("started the previous build: {}", reason);
}

std::string uninstall_entry_line(std::string_view reason) {
    return fmt::format("the installed programs' list still shows the earlier version: {}", reason);
}

std::string overlay_output_lost_line(std::string_view reason) {
    return fmt::format("the overlay's output is not kept: {}", reason);
}

std::vector<std::string> launcher_update_lines(const LauncherUpdate& update, const Version& running,
                                               bool signature_checked) {
    std::vector<std::string> lines;
    for (const auto& skipped : update.skipped) lines.push_back("launcher " + skipped_line(skipped));
    // A replacement wins over a failure; with neither set, just the skipped routes are reported,
    // and with none of those the list stays empty.
    if (update.replaced) {
        lines.push_back(fmt::format("launcher updated to {} ({}, {} bytes)", update.replaced->version,
                                    route_text(update.replaced->route, running), update.replaced->bytes));
    } else if (update.failed) {
        lines.push_back(fmt::format("launcher update skipped: {}", *update.failed));
    }
    if (!signature_checked) {
        // Added once the list is complete, so each line gets the note exactly once and an empty
        // list gains no line.
        for (auto& line : lines) line += fmt::format("; {}", UNSIGNED_NOTE);
    }
    return lines;
}

std::string describe_outcome(const UpdateOutcome& outcome, bool signature_checked) {
    std::string line = std::visit(
        Overloaded{
            [](const Installed& o) {
                // An empty route means there is no transfer to describe, so the byte count is left
                // out with it.
                std::string how = o.route.empty() ? std::string() : fmt::format("{}, {} bytes", o.route, o.bytes);
                // The downgrade goes in front of the route. For version 1.2.0 over 1.3.0 by route
                // "full" with 5000 bytes, the line is "installed 1.2.0 (downgrade from 1.3.0;
                // full, 5000 bytes)"; with an empty route it is "installed 1.2.0 (downgrade from
                // 1.3.0)".
                if (o.downgraded_from) {
                    how = how.empty() ? fmt::format("downgrade from {}", *o.downgraded_from)
                                      : fmt::format("downgrade from {}; {}", *o.downgraded_from, how);
                }
                const char* done = o.repaired ? "repaired" : "installed";
                return how.empty() ? fmt::format("{} {}", done, o.version)
                                   : fmt::format("{} {} ({})", done, o.version, how);
            },
            [](const AlreadyCurrent& o) { return fmt::format("already current ({})", o.version); },
            [](const Failed& o) { return fmt::format("update skipped: {}", o.error); },
        },
        outcome);
    if (!signature_checked) line += fmt::format("; {}", UNSIGNED_NOTE);
    return line;
}

std::vector<std::string> describe_update(const UpdateOutcome& outcome, bool signature_checked) {
    std::vector<std::string> lines;
    // Points into the outcome, so nothing is copied; it stays null for AlreadyCurrent, which then
    // yields its one line alone.
    const std::vector<std::string>* skipped = nullptr;
    if (const auto* installed = std::get_if<Installed>(&outcome)) skipped = &installed->skipped;
    if (const auto* failed = std::get_if<Failed>(&outcome)) skipped = &failed->skipped;
    if (skipped) {
        for (const auto& line : *skipped) {
            // These lines come ready-made in the outcome, so the note is joined on here;
            // describe_outcome adds its own to the last line.
            lines.push_back(signature_checked ? line : fmt::format("{}; {}", line, UNSIGNED_NOTE));
        }
    }
    // Before the outcome, which stays the run's last line.
    if (const auto* installed = std::get_if<Installed>(&outcome); installed && !installed->notes_problem.empty()) {
        lines.push_back(fmt::format("release notes not kept: {}", installed->notes_problem));
    }
    lines.push_back(describe_outcome(outcome, signature_checked));
    return lines;
}

namespace {

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Bytes a second over the download so far; nothing in its first moments,
// when one piece would read as any rate at all.
std::optional<double> rate(const ProgressSnapshot& p) {
    const double seconds = std::chrono::duration<double>(p.elapsed).count();
    // This also keeps a zero elapsed time, as in a snapshot taken outside a download, from
    // reaching the division.
    if (seconds < 0.5) return std::nullopt;
    return static_cast<double>(p.bytes) / seconds;
}

}  // namespace

std::string progress_heading(const ProgressSnapshot& p) {
    // Tested before the phase, because a skip request leaves the phase as it was and the heading
    // would otherwise still speak of the download.
    if (p.skip_requested) return "Skipping the update\u2026";
    switch (p.phase) {
        case ProgressPhase::checking: return "Checking for updates\u2026";
        case ProgressPhase::downloading: return fmt::format("Getting version {}", p.version);
        case ProgressPhase::installing: return fmt::format("Installing version {}\u2026", p.version);
    }
    return {};
}

std::string progress_amount(const ProgressSnapshot& p) {
    if (p.phase != ProgressPhase::downloading) return {};
    std::string text = p.expected ? fmt::format("{:.1f} MB of {:.1f} MB", megabytes(p.bytes), megabytes(*p.expected))
                                  : fmt::format("{:.1f} MB", megabytes(p.bytes));
    // With 4,200,000 of 17,000,000 bytes after 3 seconds, the rate is 1,400,000 bytes a second and
    // the text reads "4.2 MB of 17.0 MB, 1.4 MB/s". Before half a second has passed, the amount
    // stands alone.
    if (const auto r = rate(p)) text += fmt::format(", {:.1f} MB/s", megabytes(static_cast<std::uint64_t>(*r)));
    return text;
}

std::string progress_line(const ProgressSnapshot& p) {
    if (p.skip_requested) return "skipping the update";
    switch (p.phase) {
        case ProgressPhase::checking: return "checking for updates";
        case ProgressPhase::installing: return fmt::format("installing {}", p.version);
        // Leaves the switch for the longer text below, the one phase with an amount to show.
        case ProgressPhase::downloading: break;
    }
    std::string text = p.expected ? fmt::format("getting {}: {:.1f} of {:.1f} MB", p.version, megabytes(p.bytes),
                                                megabytes(*p.expected))
                                  : fmt::format("getting {}: {:.1f} MB", p.version, megabytes(p.bytes));
    if (const auto r = rate(p)) text += fmt::format(", {:.1f} MB/s", megabytes(static_cast<std::uint64_t>(*r)));
    return text;
}

std::optional<int> progress_permille(const ProgressSnapshot& p) {
    // An expected size of zero counts as unknown, since it would be divided by below.
    if (!p.expected || *p.expected == 0) return std::nullopt;
    // Capped, so receiving more than the expected size still gives 1000 at most.
    const std::uint64_t done = std::min(p.bytes, *p.expected);
    // Multiplied first, because dividing first would give 0 until the very end: 4,200,000 of
    // 17,000,000 bytes gives 247. The product fits 64 bits up to about 18 million gigabytes.
    return static_cast<int>(done * 1000 / *p.expected);
}

}  // namespace tarv::launcher
