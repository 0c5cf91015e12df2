#include "launcher/update.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "common/env.hpp"
#include "common/overloaded.hpp"
#include "launcher/fetch.hpp"
#include "launcher/install.hpp"
#include "launcher/layout.hpp"
#include "launcher/manifest.hpp"
#include "launcher/sha256.hpp"
#include "launcher/zstd_decode.hpp"

namespace tarv::launcher {
namespace {

using std::chrono::milliseconds;

// How the routes are named in the log.
constexpr std::string_view PATCH_ROUTE = "patch";
constexpr std::string_view COMPRESSED_ROUTE = "compressed download";
constexpr std::string_view COMPRESSED_ROUTE_NAME = "compressed";
constexpr std::string_view FULL_ROUTE_NAME = "full";

// A version record's version, or nothing when the file is missing, longer
// than the manifest's limit (damage), not such a record, or not a version.
std::optional<Version> read_version_file(FileSystem& fs, const std::filesystem::path& path) {
    auto bytes = fs.read_file(path, MANIFEST_LIMIT + 1);
    if (!bytes || bytes->size() > MANIFEST_LIMIT) return std::nullopt;
    auto record = read_installed_version(*bytes);
    if (!record) return std::nullopt;
    auto version = parse_version(strip_version_prefix(record->version));
    if (!version) return std::nullopt;
    return std::move(*version);
}

// Writes a version record beside its destination, then moves it in with one
// replacing rename. Failures only cost a later run the repair.
void write_version_file(FileSystem& fs, const std::filesystem::path& install_dir, std::string_view staged_name,
                        std::string_view name, const Version& version) {
    auto record = serialize_installed_version(InstalledVersion{canonical_text(version)});
    if (!record) return;
    if (!fs.create_directories(install_dir / STAGING_DIR)) return;
    const auto staged = install_dir / STAGING_DIR / staged_name;
    if (!fs.write_file_synced(staged, *record)) return;
    if (!fs.rename_replacing(staged, install_dir / name)) (void)fs.remove_file(staged);
}

bool is_lower(const Version& a, const Version& b) { return compare_versions(a, b) < 0; }

// The installed version the release must beat: the record's, never below the
// floor. A record that is missing, damaged or not a version is repaired from
// the floor (it froze updates for good before); the floor follows the record
// upwards.
Result<Version> installed_version(const LauncherOptions& options, const std::filesystem::path& install_dir,
                                  const UpdateEnvironment& env) {
    const auto floor = read_version_file(env.fs, install_dir / FLOOR_FILE);
    if (options.current_version) {
        auto given = parse_version(strip_version_prefix(*options.current_version));
        if (!given) return fail(fmt::format("invalid installed version: {}", given.error()));
        if (floor && is_lower(*given, *floor)) return *floor;
        return std::move(*given);
    }
    const auto record = read_version_file(env.fs, install_dir / VERSION_FILE);
    if (!record) {
        if (!floor) return *parse_version(DEFAULT_INSTALLED_VERSION);
        write_version_file(env.fs, install_dir, STAGED_VERSION_FILE, VERSION_FILE, *floor);
        return *floor;
    }
    if (floor && is_lower(*record, *floor)) return *floor;
    if (!floor || compare_versions(*record, *floor) != 0) {
        write_version_file(env.fs, install_dir, STAGED_FLOOR_FILE, FLOOR_FILE, *record);
    }
    return *record;
}

Status check_signature(const std::string& location, std::string_view manifest, milliseconds budget,
                       const UpdateEnvironment& env) {
    std::vector<ReleaseKey> keys;
    for (const auto& text : env.release_keys) {
        auto key = parse_release_key(text);
        if (!key) return fail(fmt::format("built-in key: {}", key.error()));
        keys.push_back(*key);
    }
    auto signature = env.fetch(signature_location(location), SIGNATURE_LIMIT, budget);
    if (!signature) return fail(signature.error());
    return verify_release_signature(manifest, *signature, keys);
}

// What binds a signed manifest to this launcher: its platform, its channel,
// and a time after which a replayed copy no longer counts. A launcher that
// checks signatures needs all three; one that does not checks those given.
Status check_binding(const ReleaseManifest& manifest, bool signature_checked, const UpdateEnvironment& env) {
    if (signature_checked) {
        for (const auto& [key, value] :
             {std::pair{"platform", &manifest.platform}, std::pair{"channel", &manifest.channel},
              std::pair{"expires", &manifest.expires}}) {
            if (!*value) return fail(fmt::format("release manifest names no `{}`", key));
        }
    }
    if (manifest.platform && *manifest.platform != release_platform()) {
        return fail(fmt::format("release manifest is for platform {}, not {}", *manifest.platform, release_platform()));
    }
    if (manifest.channel && *manifest.channel != RELEASE_CHANNEL) {
        return fail(fmt::format("release manifest is for channel {}, not {}", *manifest.channel, RELEASE_CHANNEL));
    }
    if (manifest.expires) {
        auto expires = parse_utc_time(*manifest.expires);
        if (!expires) return fail(fmt::format("invalid release manifest: expires: {}", expires.error()));
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(env.now().time_since_epoch()).count();
        if (now >= *expires) return fail(fmt::format("release manifest expired at {}", *manifest.expires));
    }
    return {};
}

// "30 s", "1.5 s".
std::string seconds_text(milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
    return fmt::format("{:.3g} s", static_cast<double>(d.count()) / 1000.0);
}

// The client measures its limit from a moment a little after ours and may
// stop a few milliseconds short of it by our clock.
bool past(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() + milliseconds(100) >= deadline;
}

milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    // Zero would mean "no limit".
    return std::max(left, milliseconds(1));
}

}  // namespace

milliseconds UpdateTimes::artifact_budget(std::optional<std::uint64_t> size) const {
    const std::uint64_t bytes = std::min(size.value_or(ARTIFACT_LIMIT), ARTIFACT_LIMIT);
    const std::uint64_t rate = std::max<std::uint64_t>(artifact_min_rate, 1);
    return artifact_grace + milliseconds(bytes * 1000 / rate);
}

UpdateEnvironment real_update_environment(FileSystem& fs) {
    UpdateEnvironment env{fs,
                          [](std::string_view location, std::uint64_t limit, milliseconds budget) {
                              FetchSettings settings;
                              settings.total_timeout = budget;
                              return fetch_bytes(location, limit, settings);
                          },
                          env_var("OVERLAY_UPDATE_MANIFEST")};
    env.fetch_into = [](std::string_view location, std::uint64_t limit, milliseconds budget, const ChunkSink& sink) {
        FetchSettings settings;
        settings.total_timeout = budget;
        return fetch_into(location, limit, sink, settings);
    };
    return env;
}

UpdateDecision decide_update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                             const UpdateEnvironment& env) {
    const std::string location =
        options.manifest.value_or(env.manifest_variable.value_or(std::string(DEFAULT_MANIFEST_URL)));

    const auto deadline = std::chrono::steady_clock::now() + env.times.manifest_deadline;
    // A failure at the deadline says so first: the client's own words
    // ("timed out after 29998 milliseconds") do not tell which limit it was.
    const auto manifest_failure = [&](std::string error) {
        if (!past(deadline)) return error;
        return fmt::format("release manifest not received within {}: {}", seconds_text(env.times.manifest_deadline),
                           error);
    };
    auto bytes = env.fetch(location, MANIFEST_LIMIT, env.times.manifest_deadline);
    if (!bytes) return Failed{manifest_failure(std::move(bytes.error()))};
    const bool signature_checked = !env.release_keys.empty();
    if (signature_checked) {
        // Nothing of an unsigned manifest is read: its digest is what
        // vouches for the executable.
        if (auto checked = check_signature(location, *bytes, time_left(deadline), env); !checked) {
            return Failed{manifest_failure(fmt::format("release manifest signature: {}", checked.error()))};
        }
    }

    auto manifest = read_release_manifest(*bytes);
    if (!manifest) return Failed{fmt::format("invalid release manifest: {}", manifest.error())};
    if (manifest->schema != SUPPORTED_MANIFEST_SCHEMA) {
        return Failed{fmt::format("unsupported release manifest schema {}", manifest->schema)};
    }
    if (auto bound = check_binding(*manifest, signature_checked, env); !bound) return Failed{bound.error()};

    auto release = parse_version(strip_version_prefix(manifest->version));
    if (!release) return Failed{fmt::format("invalid release version: {}", release.error())};

    auto installed = installed_version(options, install_dir, env);
    if (!installed) return Failed{installed.error()};

    std::optional<Version> downgrade_from;
    const auto order = compare_versions(*release, *installed);
    if (order < 0) {
        // An older release, signed or not, is a rollback unless asked for.
        if (!options.allow_downgrade) return AlreadyCurrent{canonical_text(*installed)};
        downgrade_from = *installed;
    } else if (order == 0 && !options.force) {
        return AlreadyCurrent{canonical_text(*installed)};
    }
    auto artifact = resolve_artifact_location(location, manifest->artifact_url);
    if (!artifact) return Failed{fmt::format("invalid artifact location: {}", artifact.error())};
    GoAhead go{std::move(*release),         std::move(*artifact),      manifest->size,
               std::move(manifest->sha256), std::move(downgrade_from), std::move(*installed)};
    // A format this launcher does not know is a later launcher's business.
    const auto packed = [&](const ReleaseDownload& entry, std::string_view route) -> std::optional<PackedDownload> {
        auto resolved = resolve_artifact_location(location, entry.url);
        if (!resolved) {
            go.skipped.push_back(fmt::format("{} skipped: invalid location: {}", route, resolved.error()));
            return std::nullopt;
        }
        return PackedDownload{std::move(*resolved), entry.size, entry.sha256, entry.base_sha256};
    };
    if (manifest->compressed && manifest->compressed->format == COMPRESSED_FORMAT) {
        go.compressed = packed(*manifest->compressed, COMPRESSED_ROUTE);
    }
    for (const auto& patch : manifest->patches) {
        if (patch.format != PATCH_FORMAT) continue;
        if (auto p = packed(patch, PATCH_ROUTE)) go.patches.push_back(std::move(*p));
    }
    return go;
}

namespace {

// One download into `sink` within its budget. The fetcher words a failed
// write as a failed read; the sink knows what went wrong, so its text wins.
Status download(const UpdateEnvironment& env, const std::string& location, milliseconds budget, const ChunkSink& sink) {
    std::optional<std::string> sink_error;
    const ChunkSink guarded = [&](std::string_view bytes) -> Status {
        auto taken = sink(bytes);
        if (!taken) sink_error = taken.error();
        return taken;
    };
    const auto deadline = std::chrono::steady_clock::now() + budget;
    Status fetched;
    if (env.fetch_into) {
        fetched = env.fetch_into(location, ARTIFACT_LIMIT, budget, guarded);
    } else if (auto bytes = env.fetch(location, ARTIFACT_LIMIT, budget); !bytes) {
        fetched = std::unexpected(std::move(bytes.error()));
    } else {
        fetched = guarded(*bytes);
    }
    if (sink_error) return fail(*sink_error);
    if (!fetched && past(deadline)) {
        return fail(
            fmt::format("download not finished within its {} budget: {}", seconds_text(budget), fetched.error()));
    }
    return fetched;
}

// The plain artifact, straight to disk and hashed on the way: a 150 MiB
// build is never held in memory, and nothing is kept unless size and digest
// match.
Result<StagedDownload> full_route(const std::filesystem::path& install_dir, const GoAhead& go,
                                  const UpdateEnvironment& env, std::uint64_t& bytes) {
    auto staged = StagedDownload::begin(env.fs, install_dir, go.release, go.size);
    if (!staged) return std::unexpected(std::move(staged.error()));
    const ChunkSink sink = [&](std::string_view piece) {
        bytes += piece.size();
        return staged->write(piece);
    };
    if (auto got = download(env, go.artifact_location, env.times.artifact_budget(go.size), sink); !got) {
        return std::unexpected(std::move(got.error()));
    }
    if (auto checked = staged->finish(go.sha256); !checked) return std::unexpected(std::move(checked.error()));
    return staged;
}

// A compressed download or a patch (`base` its build), decoded as it
// arrives into the same staged file and the same final check as the full
// route. The file is held to its own size and digest as well, so damaged
// bytes are named as such.
Result<StagedDownload> packed_route(const std::filesystem::path& install_dir, const GoAhead& go,
                                    const UpdateEnvironment& env, const PackedDownload& file, std::string_view base,
                                    std::uint64_t& bytes) {
    const std::string_view what = base.empty() ? "compressed download" : "patch";
    auto staged = StagedDownload::begin(env.fs, install_dir, go.release, go.size);
    if (!staged) return std::unexpected(std::move(staged.error()));
    auto decoder = ZstdDecoder::create(go.size.value_or(ARTIFACT_LIMIT), base);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    auto sha = Sha256::create();
    if (!sha) return std::unexpected(std::move(sha.error()));
    const ChunkSink into_staged = [&](std::string_view piece) { return staged->write(piece); };
    const ChunkSink sink = [&](std::string_view piece) -> Status {
        bytes += piece.size();
        // Past its size the file has failed already; the rest is not taken.
        if (bytes > file.size)
            return fail(fmt::format("{} size mismatch: expected {}, received more", what, file.size));
        if (auto hashed = sha->update(piece); !hashed) return hashed;
        return decoder->feed(piece, into_staged);
    };
    if (auto got = download(env, file.location, env.times.artifact_budget(file.size), sink); !got) {
        return std::unexpected(std::move(got.error()));
    }
    if (bytes != file.size)
        return fail(fmt::format("{} size mismatch: expected {}, received {}", what, file.size, bytes));
    auto digest = sha->finish_hex();
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (!digests_match(*digest, file.sha256)) {
        return fail(fmt::format("{} checksum did not match the release manifest: expected {}, received {}", what,
                                file.sha256, *digest));
    }
    if (auto ended = decoder->finish(); !ended) return std::unexpected(std::move(ended.error()));
    if (auto checked = staged->finish(go.sha256); !checked) return std::unexpected(std::move(checked.error()));
    return staged;
}

// The patch for the installed build, if the release has one. The installed
// executable is read once, into the one buffer the decoder refers to.
std::optional<StagedDownload> try_patch(const std::filesystem::path& install_dir, const GoAhead& go,
                                        const UpdateEnvironment& env, std::uint64_t& bytes,
                                        std::vector<std::string>& skipped) {
    if (go.patches.empty()) return std::nullopt;
    const auto skip = [&](const std::string& reason) {
        skipped.push_back(fmt::format("{} skipped: {}", PATCH_ROUTE, reason));
        return std::nullopt;
    };
    const auto current = install_dir / overlay_executable_name();
    if (!env.fs.exists(current)) return skip("no installed overlay to patch");
    auto base = env.fs.read_file(current, ARTIFACT_LIMIT + 1);
    if (!base) return skip(fmt::format("read the installed overlay: {}", base.error()));
    if (base->size() > ARTIFACT_LIMIT) return skip("the installed overlay is larger than any release");
    auto digest = sha256_hex(*base);
    if (!digest) return skip(digest.error());
    const auto patch = std::ranges::find_if(
        go.patches, [&](const PackedDownload& p) { return digests_match(*digest, p.base_sha256); });
    if (patch == go.patches.end()) return skip(fmt::format("none is for the installed build ({})", *digest));
    bytes = 0;
    auto staged = packed_route(install_dir, go, env, *patch, *base, bytes);
    if (!staged) return skip(staged.error());
    return std::move(*staged);
}

UpdateOutcome update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                     const UpdateEnvironment& env) {
    if (auto settled = settle_interrupted_install(env.fs, install_dir); !settled) return Failed{settled.error()};
    auto decision = decide_update(options, install_dir, env);
    if (auto* failed = std::get_if<Failed>(&decision)) return std::move(*failed);
    if (auto* current = std::get_if<AlreadyCurrent>(&decision)) return std::move(*current);
    auto& go = std::get<GoAhead>(decision);

    // Cheapest first; a patch or a compressed download that fails in any way
    // only hands over to the next route.
    std::vector<std::string> skipped = std::move(go.skipped);
    std::uint64_t bytes = 0;
    std::string route;
    std::optional<StagedDownload> staged = try_patch(install_dir, go, env, bytes, skipped);
    if (staged) route = fmt::format("{} from {}", PATCH_ROUTE, canonical_text(go.installed));
    if (!staged && go.compressed) {
        bytes = 0;
        if (auto got = packed_route(install_dir, go, env, *go.compressed, {}, bytes)) {
            staged.emplace(std::move(*got));
            route = COMPRESSED_ROUTE_NAME;
        } else {
            skipped.push_back(fmt::format("{} skipped: {}", COMPRESSED_ROUTE, got.error()));
        }
    }
    if (!staged) {
        bytes = 0;
        auto got = full_route(install_dir, go, env, bytes);
        if (!got) return Failed{std::move(got.error()), std::move(skipped)};
        staged.emplace(std::move(*got));
        route = FULL_ROUTE_NAME;
    }
    if (auto installed = install_staged_release(env.fs, install_dir, go.release, staged->digest()); !installed) {
        return Failed{std::move(installed.error()), std::move(skipped)};
    }
    // The floor follows the record; after an explicit downgrade it comes
    // down with it, or the next run would count the newer build as installed.
    write_version_file(env.fs, install_dir, STAGED_FLOOR_FILE, FLOOR_FILE, go.release);
    Installed done{canonical_text(go.release), std::nullopt, std::move(route), bytes, std::move(skipped)};
    if (go.downgrade_from) done.downgraded_from = canonical_text(*go.downgrade_from);
    return done;
}

}  // namespace

UpdateOutcome run_update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                         const UpdateEnvironment& env) {
    // No exception may end the run before the overlay is started: an
    // allocation of a large download that fails, or a library that throws,
    // only ends this update.
    try {
        return update(options, install_dir, env);
    } catch (const std::exception& e) {
        return Failed{fmt::format("unexpected error: {}", e.what())};
    } catch (...) {
        return Failed{"unexpected error"};
    }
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
                return how.empty() ? fmt::format("installed {}", o.version)
                                   : fmt::format("installed {} ({})", o.version, how);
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
