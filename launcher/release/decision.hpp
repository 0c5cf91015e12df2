#pragma once
// The update decision: from a release manifest, once its bytes are here (and
// its signature checked), and the installed version, whether to install and
// from where. Pure: no file, no network and no clock of its own, so every
// case is a row of a table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "launcher/release/manifest.hpp"
#include "launcher/release/semver.hpp"

namespace tarv::launcher {

struct AlreadyCurrent {
    std::string version;
};
struct Failed {
    std::string error;
    // The log's lines of the routes that fell through before it failed.
    std::vector<std::string> skipped{};
};

// The ways a release's executable can come, cheapest first.
enum class RouteKind { patch, compressed, full };

// A cheaper route that was offered and given up, and why.
struct SkippedRoute {
    RouteKind route;
    std::string reason;
};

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
    std::vector<SkippedRoute> skipped{};
    // The manifest's notes about the release, empty when it has none.
    std::string notes{};
};
using UpdateDecision = std::variant<Failed, AlreadyCurrent, GoAhead>;

// The release tool signs manifests for at most 90 days; two days more allow
// for a clock that runs late. A manifest reaching further (a leaked key
// signing one for ever) is refused.
inline constexpr std::int64_t MAX_MANIFEST_LIFETIME_SECONDS = 92LL * 24 * 60 * 60;

// What ties a manifest to this launcher.
struct Binding {
    // As manifests name it: "linux-x86_64", "windows-x86_64".
    std::string_view platform;
    // The wall clock, in seconds since 1970, for the expiry.
    std::int64_t now = 0;
    // A launcher that checks signatures needs platform, channel and expiry
    // named; one that does not checks those given.
    bool signature_checked = true;
    // The channel the install follows, which the manifest must name.
    std::string_view channel = RELEASE_CHANNEL;
};

// A manifest that was read and bound, and the version it offers.
struct Release {
    ReleaseManifest manifest;
    Version version;
};

// Reads the manifest's bytes and checks its schema, what binds it to this
// launcher (platform, channel, expiry) and its version.
Result<Release> read_release(std::string_view manifest_bytes, const Binding& binding);

struct DecisionRules {
    // Reinstalls a release equal to the installed one.
    bool force = false;
    // Installs a release older than the installed one.
    bool allow_downgrade = false;
};

// Whether to install `release`, found at `manifest_location`, over the
// `installed` version, and the locations of its downloads.
UpdateDecision decide_release(Release release, std::string_view manifest_location, Version installed,
                              DecisionRules rules);

}  // namespace tarv::launcher
