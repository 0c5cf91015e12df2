/*
 * Turns a manifest's bytes into an update decision in two steps. read_release parses them, checks
 * schema, binding and version, and yields a Release; decide_release takes that Release by value,
 * compares versions and resolves the download locations. The first step must succeed before the
 * second can run, since decide_release checks neither expiry nor channel again. Nothing is kept
 * between calls, and the clock comes in through Binding.
 */
#include "launcher/release/decision.hpp"

#include <utility>

#include <fmt/format.h>

namespace tarv::launcher {
namespace {

Status check_binding(const ReleaseManifest& manifest, const Binding& binding) {
    // Presence is checked first, so the three comparisons below can skip an absent field without
    // letting a signed manifest through unbound.
    if (binding.signature_checked) {
        for (const auto& [key, value] :
             {std::pair{"platform", &manifest.platform}, std::pair{"channel", &manifest.channel},
              std::pair{"expires", &manifest.expires}}) {
            if (!*value) return fail(fmt::format("release manifest names no `{}`", key));
        }
    }
    if (manifest.platform && *manifest.platform != binding.platform) {
        return fail(fmt::format("release manifest is for platform {}, not {}", *manifest.platform, binding.platform));
    }
    if (manifest.channel && *manifest.channel != binding.channel) {
        return fail(fmt::format("release manifest is for channel {}, not {}", *manifest.channel, binding.channel));
    }
    // The expiry second itself is already too late, because `now` must be strictly below it. At
    // the far end exactly 92 days (7,948,800 seconds) still passes and one second more is refused.
    if (manifest.expires) {
        auto expires = parse_utc_time(*manifest.expires);
        if (!expires) return fail(fmt::format("invalid release manifest: expires: {}", expires.error()));
        if (binding.now >= *expires) return fail(fmt::format("release manifest expired at {}", *manifest.expires));
        if (*expires - binding.now > MAX_MANIFEST_LIFETIME_SECONDS) {
            return fail(fmt::format("release manifest expires at {}, more than {} days ahead", *manifest.expires,
                                    MAX_MANIFEST_LIFETIME_SECONDS / (24 * 60 * 60)));
        }
    }
    return {};
}

}  // namespace

Result<Release> read_release(std::string_view manifest_bytes, const Binding& binding) {
    auto manifest = read_release_manifest(manifest_bytes);
    if (!manifest) return fail(fmt::format("invalid release manifest: {}", manifest.error()));
    // Schema comes before binding and version, as those fields have a known meaning under the
    // supported schema alone.
    if (manifest->schema != SUPPORTED_MANIFEST_SCHEMA) {
        return fail(fmt::format("unsupported release manifest schema {}", manifest->schema));
    }
    if (auto bound = check_binding(*manifest, binding); !bound) return std::unexpected(std::move(bound.error()));
    auto version = parse_version(strip_version_prefix(manifest->version));
    if (!version) return fail(fmt::format("invalid release version: {}", version.error()));
    return Release{std::move(*manifest), std::move(*version)};
}

UpdateDecision decide_release(Release release, std::string_view manifest_location, Version installed,
                              DecisionRules rules) {
    // The two rules are independent: `force` lets an equal version through but not an older one,
    // `allow_downgrade` the reverse.
    std::optional<Version> downgrade_from;
    const auto order = compare_versions(release.version, installed);
    if (order < 0) {
        // An older release, signed or not, is a rollback unless asked for.
        if (!rules.allow_downgrade) return AlreadyCurrent{canonical_text(installed)};
        // A copy, because `installed` itself is moved into the GoAhead further down.
        downgrade_from = installed;
    } else if (order == 0 && !rules.force) {
        return AlreadyCurrent{canonical_text(installed)};
    }
    auto& manifest = release.manifest;
    auto artifact = resolve_artifact_location(manifest_location, manifest.artifact_url);
    if (!artifact) return Failed{fmt::format("invalid artifact location: {}", artifact.error())};
    // The initializers follow GoAhead's member order. Moving the version and the digest leaves the
    // rest of `manifest` intact, and the notes and download entries are still read from it below.
    GoAhead go{std::move(release.version), std::move(*artifact),      manifest.size,
               std::move(manifest.sha256), std::move(downgrade_from), std::move(installed)};
    go.notes = manifest.notes.value_or("");
    // A format this launcher does not know is a later launcher's business.
    const auto packed = [&](const ReleaseDownload& entry, RouteKind route) -> std::optional<PackedDownload> {
        auto resolved = resolve_artifact_location(manifest_location, entry.url);
        if (!resolved) {
            // A bad location costs this route alone; the plain artifact's location, resolved
            // above, is the one whose failure ends the decision.
            go.skipped.push_back({route, fmt::format("invalid location: {}", resolved.error())});
            return std::nullopt;
        }
        return PackedDownload{std::move(*resolved), entry.size, entry.sha256, entry.base_sha256};
    };
    if (manifest.compressed && manifest.compressed->format == COMPRESSED_FORMAT) {
        go.compressed = packed(*manifest.compressed, RouteKind::compressed);
    }
    // Patches keep the manifest's order, and whether one fits the installed executable is not
    // judged here: its base digest travels along for that.
    for (const auto& patch : manifest.patches) {
        if (patch.format != PATCH_FORMAT) continue;
        if (auto p = packed(patch, RouteKind::patch)) go.patches.push_back(std::move(*p));
    }
    return go;
}

}  // namespace tarv::launcher
