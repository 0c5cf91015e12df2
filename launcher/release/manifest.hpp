#pragma once
// The release manifest the launcher reads and the installed-version record
// ("version.json") it reads and writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tarv::launcher {

inline constexpr std::string_view DEFAULT_INSTALLED_VERSION = "0.1.0";
// Where the releases of each platform live: a folder per platform, a
// manifest per channel ("/api/overlay/releases/linux-x86_64/stable.json").
inline constexpr std::string_view RELEASES_URL = TARV_SERVICE_ORIGIN "/api/overlay/releases/";
inline constexpr std::uint32_t SUPPORTED_MANIFEST_SCHEMA = 1;
// The channel this launcher follows; a test or beta manifest names another.
inline constexpr std::string_view RELEASE_CHANNEL = "stable";

// The manifest a launcher of `platform` reads when none is named.
std::string default_manifest_url(std::string_view platform, std::string_view channel);

// A download the launcher may take instead of the plain artifact: a
// compressed copy of it, or a patch from an earlier build. `format` is kept
// as given; entries of formats this launcher does not know are skipped.
struct ReleaseDownload {
    std::string format;
    std::string url;
    std::uint64_t size = 0;
    // 64 hexadecimal digits: of the file itself, and for a patch of the
    // executable it applies to (empty for a compressed download).
    std::string sha256;
    std::string base_sha256;
};

// A release's `notes`: a few plain lines for the player about what changed,
// shown while it downloads and once by the overlay after it. Longer notes,
// or notes with control characters other than the line feed, make the
// manifest invalid: the release tool refuses to write such notes.
inline constexpr std::size_t RELEASE_NOTES_LIMIT = 2000;  // bytes of UTF-8

inline constexpr std::string_view COMPRESSED_FORMAT = "zstd";
inline constexpr std::string_view PATCH_FORMAT = "zstd-patch";

// The launcher's own executable in a release: a launcher that knows this key
// replaces itself with it when it is newer (install/self_update.hpp).
struct LauncherRelease {
    std::string version;
    std::string artifact_url;
    std::string sha256;
    std::uint64_t size = 0;
    std::optional<ReleaseDownload> compressed{};
    std::vector<ReleaseDownload> patches{};
};

// Where the full manifest names the release being staged: a second signed
// manifest, which launchers that know nothing of staging never read.
struct StagedReference {
    std::string url;
};

// A staged release's share of installs, in percent: 0 halts it, 100 offers
// it to every install.
inline constexpr std::uint32_t ROLLOUT_MAX = 100;

struct ReleaseManifest {
    std::uint32_t schema = 0;
    std::string version;
    std::string artifact_url;
    std::string sha256;
    std::optional<std::uint64_t> size;
    // What the signature binds the release to: "windows-x86_64" or
    // "linux-x86_64", "stable", and the moment (RFC 3339, UTC) after which a
    // replayed manifest no longer counts.
    std::optional<std::string> platform;
    std::optional<std::string> channel;
    std::optional<std::string> expires;
    std::optional<ReleaseDownload> compressed;
    std::vector<ReleaseDownload> patches;
    std::optional<LauncherRelease> launcher;
    std::optional<std::string> notes;
    // Set in a staged manifest only.
    std::optional<std::uint32_t> rollout{};
    // Set in a full manifest while a later release is staged.
    std::optional<StagedReference> staged{};
};

struct InstalledVersion {
    std::string version;
    // SHA-256 of the executable that install put in place, so a damaged or
    // missing one is noticed; records written before it have none and are
    // not checked.
    std::optional<std::string> sha256{};
};

// The reader's message with its position; unknown keys are skipped, a key
// given twice (known or not) is refused.
Result<ReleaseManifest> read_release_manifest(std::string_view text);
Result<InstalledVersion> read_installed_version(std::string_view text);

// Seconds since 1970 of an RFC 3339 time in UTC: "2027-01-04T00:00:00Z", with
// an optional fraction of a second (dropped); offsets other than "Z" are
// refused so that every manifest reads the same way.
Result<std::int64_t> parse_utc_time(std::string_view text);

// "{\n  \"version\": \"…\"\n}" with no line feed at the end.
Result<std::string> serialize_installed_version(const InstalledVersion& record);

// Where the artifact is. From a manifest at an HTTP(S) location: an HTTP(S)
// URL, absolute or resolved against the manifest's URL by RFC 3986; a local
// path, a share or another scheme is refused. From a manifest file: URLs and
// absolute Windows paths as given, anything else relative to its folder.
Result<std::string> resolve_artifact_location(std::string_view manifest_location, std::string_view artifact_url);

// "X:" or a "\\" / "//" prefix (UNC, "\\?\", "\\.\"), followed by a root
// separator.
bool is_absolute_windows_path(std::string_view text);

}  // namespace tarv::launcher
