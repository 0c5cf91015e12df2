#include "launcher/update_text.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"

namespace tarv::launcher {

std::string skipped_line(const SkippedRoute& skipped) {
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
    if (update.replaced) {
        lines.push_back(fmt::format("launcher updated to {} ({}, {} bytes)", update.replaced->version,
                                    route_text(update.replaced->route, running), update.replaced->bytes));
    } else if (update.failed) {
        lines.push_back(fmt::format("launcher update skipped: {}", *update.failed));
    }
    if (!signature_checked) {
        for (auto& line : lines) line += fmt::format("; {}", UNSIGNED_NOTE);
    }
    return lines;
}

std::string describe_outcome(const UpdateOutcome& outcome, bool signature_checked) {
    std::string line = std::visit(
        Overloaded{
            [](const Installed& o) {
                std::string how = o.route.empty() ? std::string() : fmt::format("{}, {} bytes", o.route, o.bytes);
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
    const std::vector<std::string>* skipped = nullptr;
    if (const auto* installed = std::get_if<Installed>(&outcome)) skipped = &installed->skipped;
    if (const auto* failed = std::get_if<Failed>(&outcome)) skipped = &failed->skipped;
    if (skipped) {
        for (const auto& line : *skipped) {
            lines.push_back(signature_checked ? line : fmt::format("{}; {}", line, UNSIGNED_NOTE));
        }
    }
    lines.push_back(describe_outcome(outcome, signature_checked));
    return lines;
}

}  // namespace tarv::launcher
