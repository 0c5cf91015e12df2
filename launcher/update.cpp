#include "launcher/update.hpp"

#include <exception>

#include <fmt/format.h>

#include "common/env.hpp"
#include "launcher/fetch.hpp"
#include "launcher/install.hpp"
#include "common/overloaded.hpp"
#include "launcher/layout.hpp"
#include "launcher/manifest.hpp"

namespace tarv::launcher {
namespace {

// A missing or damaged record means the first release is installed. The
// record is read under the manifest's limit; anything longer is damage.
std::string installed_version_text(FileSystem& fs, const std::filesystem::path& install_dir) {
    auto bytes = fs.read_file(install_dir / VERSION_FILE, MANIFEST_LIMIT + 1);
    if (!bytes || bytes->size() > MANIFEST_LIMIT) return std::string(DEFAULT_INSTALLED_VERSION);
    auto record = read_installed_version(*bytes);
    if (!record) return std::string(DEFAULT_INSTALLED_VERSION);
    return std::move(record->version);
}

Status check_signature(const std::string& location, std::string_view manifest, const UpdateEnvironment& env) {
    auto key = parse_release_key(env.release_key);
    if (!key) return fail(fmt::format("built-in key: {}", key.error()));
    auto signature = env.fetch(signature_location(location), SIGNATURE_LIMIT);
    if (!signature) return fail(signature.error());
    return verify_release_signature(manifest, *signature, *key);
}

}  // namespace

UpdateEnvironment real_update_environment(FileSystem& fs) {
    UpdateEnvironment env{fs,
                          [](std::string_view location, std::uint64_t limit) { return fetch_bytes(location, limit); },
                          env_var("OVERLAY_UPDATE_MANIFEST")};
    env.fetch_into = [](std::string_view location, std::uint64_t limit, const ChunkSink& sink) {
        return fetch_into(location, limit, sink);
    };
    return env;
}

UpdateDecision decide_update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                             const UpdateEnvironment& env) {
    const std::string location =
        options.manifest.value_or(env.manifest_variable.value_or(std::string(DEFAULT_MANIFEST_URL)));

    auto bytes = env.fetch(location, MANIFEST_LIMIT);
    if (!bytes) return Failed{bytes.error()};
    if (!env.release_key.empty()) {
        // Nothing of an unsigned manifest is read: its digest is what
        // vouches for the executable.
        if (auto checked = check_signature(location, *bytes, env); !checked) {
            return Failed{fmt::format("release manifest signature: {}", checked.error())};
        }
    }

    auto manifest = read_release_manifest(*bytes);
    if (!manifest) return Failed{fmt::format("invalid release manifest: {}", manifest.error())};
    if (manifest->schema != SUPPORTED_MANIFEST_SCHEMA) {
        return Failed{fmt::format("unsupported release manifest schema {}", manifest->schema)};
    }

    auto release = parse_version(strip_version_prefix(manifest->version));
    if (!release) return Failed{fmt::format("invalid release version: {}", release.error())};

    const std::string installed_text =
        options.current_version ? *options.current_version : installed_version_text(env.fs, install_dir);
    auto installed = parse_version(strip_version_prefix(installed_text));
    if (!installed) return Failed{fmt::format("invalid installed version: {}", installed.error())};

    if (!options.force && compare_versions(*release, *installed) <= 0) {
        return AlreadyCurrent{canonical_text(*installed)};
    }
    auto artifact = resolve_artifact_location(location, manifest->artifact_url);
    if (!artifact) return Failed{fmt::format("invalid artifact location: {}", artifact.error())};
    return GoAhead{std::move(*release), std::move(*artifact), manifest->size, std::move(manifest->sha256)};
}

namespace {

UpdateOutcome update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                     const UpdateEnvironment& env) {
    if (auto restored = restore_interrupted_install(env.fs, install_dir); !restored) return Failed{restored.error()};
    auto decision = decide_update(options, install_dir, env);
    if (auto* failed = std::get_if<Failed>(&decision)) return std::move(*failed);
    if (auto* current = std::get_if<AlreadyCurrent>(&decision)) return std::move(*current);
    auto& go = std::get<GoAhead>(decision);

    // Straight to disk and hashed on the way: a 150 MiB build is never held
    // in memory, and nothing is kept unless size and digest match.
    auto staged = StagedDownload::begin(env.fs, install_dir, go.release, go.size);
    if (!staged) return Failed{staged.error()};
    std::optional<std::string> write_error;
    const ChunkSink sink = [&](std::string_view bytes) -> Status {
        auto written = staged->write(bytes);
        if (!written) write_error = written.error();
        return written;
    };
    Status fetched;
    if (env.fetch_into) {
        fetched = env.fetch_into(go.artifact_location, ARTIFACT_LIMIT, sink);
    } else if (auto bytes = env.fetch(go.artifact_location, ARTIFACT_LIMIT); !bytes) {
        fetched = std::unexpected(std::move(bytes.error()));
    } else {
        fetched = sink(*bytes);
    }
    // The fetcher words a failed write as a failed read; the write knows.
    if (write_error) return Failed{*write_error};
    if (!fetched) return Failed{fetched.error()};
    if (auto checked = staged->finish(go.sha256); !checked) return Failed{checked.error()};
    if (auto installed = install_staged_release(env.fs, install_dir, go.release); !installed) {
        return Failed{installed.error()};
    }
    return Installed{canonical_text(go.release)};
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

std::string describe_outcome(const UpdateOutcome& outcome) {
    return std::visit(Overloaded{
                          [](const Installed& o) { return fmt::format("installed {}", o.version); },
                          [](const AlreadyCurrent& o) { return fmt::format("already current ({})", o.version); },
                          [](const Failed& o) { return fmt::format("update skipped: {}", o.error); },
                      },
                      outcome);
}

}  // namespace tarv::launcher
