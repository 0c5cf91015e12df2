#include "launcher/install/self_update.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "launcher/download/compressed_route.hpp"
#include "launcher/download/fetch.hpp"
#include "launcher/download/full_route.hpp"
#include "launcher/download/patch_route.hpp"
#include "launcher/download/sha256.hpp"
#include "launcher/install/install.hpp"
#include "launcher/system/native_string.hpp"

namespace tarv::launcher {
namespace {

// Lexically, without asking the file system: a folder named in two ways
// (a link, another case on Windows) counts as another folder, and the
// launcher then only says why it did not update itself.
std::filesystem::path folder_key(const std::filesystem::path& folder) {
    std::error_code ec;
    auto full = std::filesystem::absolute(folder, ec);
    if (ec) full = folder;
    full = full.lexically_normal();
    if (!full.has_filename() && full.has_parent_path() && full != full.root_path()) full = full.parent_path();
    return full;
}

bool is_newer_build(FileSystem& fs, const RunningLauncher& running, const Version& offered,
                    std::string_view offered_sha256) {
    if (compare_versions(offered, running.version) <= 0) return false;
    // A release whose launcher kept an older version mark would otherwise
    // be fetched at every start; the same bytes are the same launcher.
    auto bytes = fs.read_file(running.executable, ARTIFACT_LIMIT + 1);
    if (!bytes) return true;
    auto digest = sha256_hex(*bytes);
    return !digest || !digests_match(*digest, offered_sha256);
}

// Cheapest first, as for the overlay; a cheaper route that fails only hands
// over to the next one (and says why in `skipped`), and the plain download's
// error is the reason.
Result<StagedDownload> download(FileSystem& fs, const std::filesystem::path& install_dir,
                                const RunningLauncher& running, const LauncherRelease& release, const Version& version,
                                std::string_view manifest_location, const Downloader& downloader,
                                LauncherReplaced& done, std::vector<SkippedRoute>& skipped) {
    const auto name = staged_launcher_name(canonical_text(version));
    const auto take = [&](const Route& route) -> Result<StagedDownload> {
        auto file = StagedDownload::begin(fs, install_dir, name, release.size);
        if (!file) return std::unexpected(std::move(file.error()));
        const ChunkSink out = [&](std::string_view piece) { return file->write(piece); };
        auto fetched = route.deliver(downloader, out);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        if (auto checked = file->finish(release.sha256); !checked) return std::unexpected(std::move(checked.error()));
        done.bytes = *fetched;
        return std::move(*file);
    };
    const auto resolved = [&](const std::string& url) { return resolve_artifact_location(manifest_location, url); };

    const auto skip = [&](RouteKind route, std::string reason) { skipped.push_back({route, std::move(reason)}); };

    std::vector<PackedDownload> patches;
    for (const auto& patch : release.patches) {
        if (patch.format != PATCH_FORMAT) continue;
        auto location = resolved(patch.url);
        if (!location) {
            skip(RouteKind::patch, fmt::format("invalid location: {}", location.error()));
            continue;
        }
        patches.push_back({std::move(*location), patch.size, patch.sha256, patch.base_sha256});
    }
    if (!patches.empty()) {
        auto patch = PatchRoute::choose(fs, running.executable, patches, release.size);
        if (!patch) {
            skip(RouteKind::patch, std::move(patch.error()));
        } else if (auto got = take(*patch); !got) {
            skip(RouteKind::patch, std::move(got.error()));
        } else {
            done.route = RouteKind::patch;
            return got;
        }
    }
    if (release.compressed && release.compressed->format == COMPRESSED_FORMAT) {
        auto location = resolved(release.compressed->url);
        if (!location) {
            skip(RouteKind::compressed, fmt::format("invalid location: {}", location.error()));
        } else {
            const CompressedRoute route(
                PackedDownload{std::move(*location), release.compressed->size, release.compressed->sha256, ""},
                release.size);
            if (auto got = take(route); !got) {
                skip(RouteKind::compressed, std::move(got.error()));
            } else {
                done.route = RouteKind::compressed;
                return got;
            }
        }
    }
    auto artifact = resolved(release.artifact_url);
    if (!artifact) return fail(fmt::format("invalid launcher location: {}", artifact.error()));
    done.route = RouteKind::full;
    return take(FullRoute(*artifact, release.size));
}

// The new executable into the running one's name. Every step that fails
// leaves the running launcher under its name.
Status swap_in(FileSystem& fs, const std::filesystem::path& staged, const std::filesystem::path& launcher,
               bool move_aside) {
    if (!move_aside) {
        if (auto moved = fs.rename_replacing(staged, launcher); !moved) {
            return fail(fmt::format("install the new launcher: {}", moved.error()));
        }
        return {};
    }
    const auto aside = replaced_launcher_path(launcher);
    if (fs.exists(aside)) {
        if (auto removed = fs.remove_file(aside); !removed) {
            return fail(fmt::format("remove the launcher replaced before: {}", removed.error()));
        }
    }
    if (auto moved = fs.rename_replacing(launcher, aside); !moved) {
        return fail(fmt::format("move the running launcher aside: {}", moved.error()));
    }
    if (auto moved = fs.rename_replacing(staged, launcher); !moved) {
        if (auto back = fs.rename_replacing(aside, launcher); !back) {
            return fail(fmt::format("install the new launcher: {}; the running one stays {}: {}", moved.error(),
                                    display_path(aside), back.error()));
        }
        return fail(fmt::format("install the new launcher: {}", moved.error()));
    }
    return {};
}

}  // namespace

LauncherUpdate update_own_launcher(FileSystem& fs, const std::filesystem::path& install_dir,
                                   const RunningLauncher& running, const LauncherRelease& release,
                                   std::string_view manifest_location, const Downloader& downloader, bool move_aside) {
    LauncherUpdate out;
    auto version = parse_version(strip_version_prefix(release.version));
    if (!version) {
        out.failed = fmt::format("invalid launcher version: {}", version.error());
        return out;
    }
    if (!is_newer_build(fs, running, *version, release.sha256)) return out;
    if (folder_key(running.executable.parent_path()) != folder_key(install_dir)) {
        out.failed = fmt::format("{} runs from outside the install folder {}", display_path(running.executable),
                                 display_path(install_dir));
        return out;
    }
    LauncherReplaced done{canonical_text(*version)};
    auto staged =
        download(fs, install_dir, running, release, *version, manifest_location, downloader, done, out.skipped);
    if (!staged) {
        out.failed = std::move(staged.error());
        return out;
    }
    if (auto swapped = swap_in(fs, staged->path(), running.executable, move_aside); !swapped) {
        (void)fs.remove_file(staged->path());
        out.failed = std::move(swapped.error());
        return out;
    }
    out.replaced = std::move(done);
    return out;
}

void remove_replaced_launcher(FileSystem& fs, const std::filesystem::path& launcher) {
    const auto aside = replaced_launcher_path(launcher);
    if (fs.exists(aside)) (void)fs.remove_file(aside);
}

}  // namespace tarv::launcher
