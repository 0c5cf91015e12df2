/*
 * Reads the release manifest and the installed-version record from JSON, writes the latter, and
 * interprets the times and locations a manifest holds. Reading is driven by static record tables
 * that tie keys to struct members, nest in one another and attach extra checks to some values. The
 * time and location functions work on plain strings and are called after parsing, so a manifest
 * that reads well may still carry an expiry or a URL they refuse. Errors come back as results.
 */
#include "launcher/release/manifest.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/http.hpp"
#include "common/json_reader.hpp"
#include "launcher/system/native_string.hpp"

namespace tarv::launcher {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The digests of the optional downloads are written by the release tool, so
// unlike the artifact's they are held to the exact form.
Status read_digest(json::Reader& reader, std::string& out) {
    // Remembered before the read moves the reader on, so that the error points at the value and
    // not past it.
    const std::size_t start = reader.offset();
    if (auto read = reader.read(out); !read) return read;
    if (out.size() != 64 || !std::ranges::all_of(out, is_hex_digit)) {
        return reader.fail_at(start, "invalid SHA-256, expected 64 hexadecimal digits");
    }
    return {};
}

// Plain text for a window and the overlay's banner: a carriage return, a
// tab or an escape sequence would draw differently in each, or not at all.
Status read_notes(json::Reader& reader, std::string& out) {
    const std::size_t start = reader.offset();
    if (auto read = reader.read(out); !read) return read;
    // Bytes are counted, not characters: 2000 pass and 2001 fail, and an accented letter such as
    // U+00E9 takes two of them.
    if (out.size() > RELEASE_NOTES_LIMIT) {
        return reader.fail_at(start, fmt::format("notes are longer than {} bytes", RELEASE_NOTES_LIMIT));
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Without the cast a byte of 0x80 or more could be negative where char is signed, and
        // would then pass for a control below 0x20.
        const auto c = static_cast<unsigned char>(out[i]);
        // C1 controls (U+0080 to U+009F) are 0xC2 followed by 0x80 to 0x9F.
        const bool c1 = c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(out[i + 1]) >= 0x80;
        if ((c < 0x20 && c != '\n') || c == 0x7F || c1) {
            // For a C1 control the second byte equals the code point: 0xC2 0x85 is reported as
            // U+0085. The other controls are one byte long and stand for themselves.
            const unsigned code = c1 ? static_cast<unsigned char>(out[i + 1]) : c;
            return reader.fail_at(start, fmt::format("notes hold the control character U+{:04X}", code));
        }
    }
    return {};
}

// The table is a local static, built at the first call, so a record that nests it finds it ready
// whatever the order of initialization.
const json::Record<ReleaseDownload>& compressed_record() {
    static const json::Record<ReleaseDownload> record{
        "struct ReleaseDownload",
        {
            json::required("format", &ReleaseDownload::format),
            json::required("url", &ReleaseDownload::url),
            json::required("size", &ReleaseDownload::size),
            json::required("sha256", &ReleaseDownload::sha256, read_digest),
        },
        json::Duplicates::all_keys};
    return record;
}

// Shares its struct with the compressed download but demands `base_sha256`. In a compressed entry
// that key is unknown and skipped, which leaves the member empty.
const json::Record<ReleaseDownload>& patch_record() {
    static const json::Record<ReleaseDownload> record{
        "struct ReleasePatch",
        {
            json::required("format", &ReleaseDownload::format),
            json::required("url", &ReleaseDownload::url),
            json::required("size", &ReleaseDownload::size),
            json::required("sha256", &ReleaseDownload::sha256, read_digest),
            json::required("base_sha256", &ReleaseDownload::base_sha256, read_digest),
        },
        json::Duplicates::all_keys};
    return record;
}

// `size` is required here, while the manifest's own artifact may leave it out. Absent `patches`
// give an empty list and absent `compressed` an empty optional.
const json::Record<LauncherRelease>& launcher_record() {
    static const json::Record<LauncherRelease> record{
        "struct LauncherRelease",
        {
            json::required("version", &LauncherRelease::version),
            json::required("artifact_url", &LauncherRelease::artifact_url),
            json::required("sha256", &LauncherRelease::sha256, read_digest),
            json::required("size", &LauncherRelease::size),
            json::optional("compressed", &LauncherRelease::compressed, compressed_record()),
            json::defaulted("patches", &LauncherRelease::patches, json::sequence_of<ReleaseDownload>(patch_record())),
        },
        json::Duplicates::all_keys};
    return record;
}

// Both ends are allowed: 0 and 100 pass, 101 makes the whole manifest invalid instead of being
// clamped.
Status read_rollout(json::Reader& reader, std::uint32_t& out) {
    const std::size_t start = reader.offset();
    if (auto read = reader.read(out); !read) return read;
    if (out > ROLLOUT_MAX) return reader.fail_at(start, fmt::format("rollout {} is more than {} %", out, ROLLOUT_MAX));
    return {};
}

const json::Record<StagedReference>& staged_record() {
    static const json::Record<StagedReference> record{
        "struct StagedReference", {json::required("url", &StagedReference::url)}, json::Duplicates::all_keys};
    return record;
}

// `platform`, `channel` and `expires` are optional at this stage, because check_binding decides
// whether their absence is an error. The schema number is compared after reading, so a manifest of
// another schema must still carry the required keys to be reported as unsupported; otherwise it
// fails as invalid.
const json::Record<ReleaseManifest>& manifest_record() {
    static const json::Record<ReleaseManifest> record{
        "struct ReleaseManifest",
        {
            json::required("schema", &ReleaseManifest::schema),
            json::required("version", &ReleaseManifest::version),
            json::required("artifact_url", &ReleaseManifest::artifact_url),
            json::required("sha256", &ReleaseManifest::sha256),
            json::optional("size", &ReleaseManifest::size),
            json::optional("platform", &ReleaseManifest::platform),
            json::optional("channel", &ReleaseManifest::channel),
            json::optional("expires", &ReleaseManifest::expires),
            json::optional("compressed", &ReleaseManifest::compressed, compressed_record()),
            json::defaulted("patches", &ReleaseManifest::patches, json::sequence_of<ReleaseDownload>(patch_record())),
            json::optional("launcher", &ReleaseManifest::launcher, launcher_record()),
            json::optional("notes", &ReleaseManifest::notes, read_notes),
            json::optional("rollout", &ReleaseManifest::rollout, read_rollout),
            json::optional("staged", &ReleaseManifest::staged, staged_record()),
        },
        json::Duplicates::all_keys};
    return record;
}

const json::Record<InstalledVersion>& installed_version_record() {
    static const json::Record<InstalledVersion> record{"struct InstalledVersion",
                                                       {
                                                           json::required("version", &InstalledVersion::version),
                                                           json::optional("sha256", &InstalledVersion::sha256),
                                                       },
                                                       json::Duplicates::all_keys};
    return record;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Result<ReleaseManifest> read_release_manifest(std::string_view text) {
    return json::read_document<ReleaseManifest>(text, manifest_record());
}

Result<InstalledVersion> read_installed_version(std::string_view text) {
    return json::read_document<InstalledVersion>(text, installed_version_record());
}

namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar
// (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February therefore
    // belong to the year before.
    y -= m <= 2;
    // Integer division truncates toward zero, so negative years are shifted to round down. January
    // of year 0 becomes year -1 and must land in era -1, or the unsigned year of the era below
    // would wrap.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year with 1 March as 0. The fraction yields the 31 and 30 day pattern: for 1
    // January the month index is 10, (153 * 10 + 2) / 5 is 306, and the day adds nothing.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01.
    // Check with 1970-01-01: era 4 gives 584388, the day of the era is 135080, and their sum less
    // 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

Result<std::int64_t> parse_utc_time(std::string_view text) {
    const auto bad = [&] { return fail(fmt::format("{} is not an RFC 3339 time in UTC", text)); };
    // YYYY-MM-DDTHH:MM:SS[.fraction]Z
    if (text.size() < 20) return bad();
    // Does not check bounds itself: the length test above guarantees 20 characters, and the fields
    // read through it end at index 18.
    const auto digits = [&](std::size_t at, std::size_t n) -> std::optional<unsigned> {
        unsigned v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return v;
    };
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
        return bad();
    }
    // Index 19 exists thanks to the same length test; it holds either the dot of a fraction or the
    // closing Z.
    std::size_t at = 19;
    if (text[at] == '.') {
        ++at;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        // A dot needs at least one digit after it, so "00.Z" is refused.
        if (at == first) return bad();
    }
    // The length is compared first, which keeps text[at] from being read when a fraction runs to
    // the end of the text. It also refuses anything after the Z.
    if (at + 1 != text.size() || (text[at] != 'Z' && text[at] != 'z')) return bad();
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must come before the table lookup, as month 0 or 13 would index outside DAYS.
    if (*month < 1 || *month > 12 || *day < 1) return bad();
    const unsigned month_days = DAYS[*month - 1] + (*month == 2 && is_leap(*year) ? 1 : 0);
    // A leap second (:60) counts as the second after.
    if (*day > month_days || *hour > 23 || *minute > 59 || *second > 60) return bad();
    // "2027-01-04T00:00:00Z" is day 20822, hence 1799020800. A second of 60 needs no special case:
    // 23:59:60 adds up to midnight of the next day.
    return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

// The layout is put together by hand and the JSON library quotes and escapes the values. Its dump
// throws on text that is not valid UTF-8, which the catch turns into an ordinary failure.
Result<std::string> serialize_installed_version(const InstalledVersion& record) {
    try {
        std::string text = "{\n  \"version\": " + nlohmann::json(record.version).dump();
        if (record.sha256) text += ",\n  \"sha256\": " + nlohmann::json(*record.sha256).dump();
        return text + "\n}";
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

bool is_absolute_windows_path(std::string_view text) {
    // The separator after the colon matters: "C:\app" and "C:/app" are absolute, while "C:app"
    // depends on the drive's current folder and is not.
    if (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && is_separator(text[2])) return true;
    // Verbatim ("\\?\") and device ("\\.\") prefixes, and UNC shares: the
    // prefix itself carries the root.
    if (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\")) return text.size() > 4;
    // Either slash counts, so "//host/file" is taken for a share as well. A manifest from the
    // network therefore cannot use such a reference in place of a full URL.
    if (text.size() > 2 && is_separator(text[0]) && is_separator(text[1])) {
        const std::string_view rest = text.substr(2);
        const auto server_end = rest.find_first_of("\\/");
        // "\\server\share" at the least.
        return server_end != std::string_view::npos && server_end > 0 && server_end + 1 < rest.size() &&
               !is_separator(rest[server_end + 1]);
    }
    return false;
}

Result<std::string> resolve_artifact_location(std::string_view manifest_location, std::string_view artifact_url) {
    const bool remote_manifest = manifest_location.starts_with("https://") || manifest_location.starts_with("http://");
    if (remote_manifest) {
        // A file named from the network would let whoever serves the
        // manifest make the launcher read a local path or a share of their
        // choice (and hand a share's server the user's credentials).
        if (is_absolute_windows_path(artifact_url)) {
            return fail(fmt::format("{} names a local file, which a manifest from the network may not", artifact_url));
        }
        if (artifact_url.starts_with("https://") || artifact_url.starts_with("http://"))
            return std::string(artifact_url);
        auto resolved = http::resolve_reference(manifest_location, artifact_url);
        if (!resolved) return fail(fmt::format("{}: {}", artifact_url, resolved.error()));
        if (!resolved->starts_with("https://") && !resolved->starts_with("http://")) {
            return fail(fmt::format("{} is not an HTTP or HTTPS location", artifact_url));
        }
        return std::move(*resolved);
    }
    // A manifest read from disk may point anywhere, at the network or at a local file.
    if (artifact_url.starts_with("https://") || artifact_url.starts_with("http://") ||
        is_absolute_windows_path(artifact_url)) {
        return std::string(artifact_url);
    }
    const std::filesystem::path manifest = path_from_utf8(manifest_location);
    // An empty location, or one that is just a root, names no file whose folder could be used; the
    // current folder stands in.
    const std::filesystem::path base =
        manifest.has_relative_path() ? manifest.parent_path() : std::filesystem::path(".");
    // "/rel/stable.json" and "app.bin" give "/rel/app.bin". Joining paths drops the left side when
    // the right one is absolute, so on Linux "/opt/app" stays as given.
    return display_path(base / path_from_utf8(artifact_url));
}

// RELEASES_URL ends with a slash. Platform and channel are inserted without escaping, so they must
// already be plain path segments.
std::string default_manifest_url(std::string_view platform, std::string_view channel) {
    return std::string(RELEASES_URL) + std::string(platform) + "/" + std::string(channel) + ".json";
}

}  // namespace tarv::launcher
