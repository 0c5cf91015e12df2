#include "launcher/update.hpp"

#include <algorithm>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "common/env.hpp"
#include "launcher/download/compressed_route.hpp"
#include "launcher/download/full_route.hpp"
#include "launcher/download/partial_download.hpp"
#include "launcher/download/patch_route.hpp"
#include "launcher/install/install.hpp"
#include "launcher/install/install_id.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/release/channel.hpp"
#include "launcher/install/installed_version.hpp"
#include "launcher/install/release_notes_file.hpp"
#include "launcher/install/retired_keys.hpp"
#include "launcher/launcher_version.hpp"
#include "launcher/release/manifest.hpp"
#include "launcher/release/release_signature.hpp"
#include "launcher/release/rollout.hpp"
#include "launcher/update_text.hpp"

namespace tarv::launcher {
namespace {

using std::chrono::milliseconds;

// Which of the release keys signed the manifest, the first being the key in
// use and the second its backup.
Result<std::size_t> check_signature(const std::string& location, std::string_view manifest,
                                    const std::vector<ReleaseKey>& keys, milliseconds budget,
                                    const UpdateEnvironment& env) {
    auto signature = env.fetch(signature_location(location), SIGNATURE_LIMIT, budget);
    if (!signature) return fail(signature.error());
    return verify_release_signature(manifest, *signature, keys);
}

std::vector<std::string> skipped_lines(const std::vector<SkippedRoute>& skipped) {
    std::vector<std::string> lines;
    for (const auto& s : skipped) lines.push_back(skipped_line(s));
    return lines;
}

// Before the overlay's update, which a failure here does not stop.
void update_launcher(const LauncherRelease& release, const std::string& location,
                     const std::filesystem::path& install_dir, const UpdateEnvironment& env, const Deadline& deadline) {
    const Downloader downloader{env.fetch, env.fetch_into, deadline};
    const auto done = update_own_launcher(env.fs, install_dir, *env.own_launcher, release, location, downloader);
    for (const auto& line : launcher_update_lines(done, env.own_launcher->version, !env.release_keys.empty())) {
        env.note(line);
    }
}

// What the staged manifest is checked by, as the full one was.
struct StagedCheck {
    const std::vector<ReleaseKey>& keys;
    const std::vector<std::string>& retired;
    Binding binding;
    // The update step's: the staged manifest shares it.
    const Deadline& deadline;
};

// The staged release the full manifest names, through every check the full
// one went through; it must carry its share.
Result<Release> read_staged(const std::string& location, const StagedCheck& check, const UpdateEnvironment& env) {
    auto bytes = env.fetch(location, MANIFEST_LIMIT, check.deadline.left());
    if (!bytes) return fail(check.deadline.explain(std::move(bytes.error())));
    if (check.binding.signature_checked) {
        auto signer = check_signature(location, *bytes, check.keys, check.deadline.left(), env);
        if (!signer) {
            return fail(check.deadline.explain(fmt::format("release manifest signature: {}", signer.error())));
        }
        if (const auto id = key_id_text(check.keys[*signer]);
            std::ranges::find(check.retired, id) != check.retired.end()) {
            return fail(fmt::format("release manifest signature: signed with key {}, which this install retired", id));
        }
    }
    auto staged = read_release(*bytes, check.binding);
    if (!staged) return staged;
    if (!staged->manifest.rollout) return fail("staged release manifest names no `rollout`");
    return staged;
}

// Puts the staged release in `release`'s place when this install's bucket
// lies inside its share; returns the location of the manifest that stays.
// Whatever goes wrong with the staged one leaves the full release, with a line.
std::string take_staged(Release& release, const std::string& location, const StagedCheck& check,
                        const std::filesystem::path& install_dir, const Version& installed,
                        const UpdateEnvironment& env) {
    auto staged_location = resolve_artifact_location(location, release.manifest.staged->url);
    if (!staged_location) {
        env.note(fmt::format("staged release not read: invalid location: {}", staged_location.error()));
        return location;
    }
    auto staged = read_staged(*staged_location, check, env);
    if (!staged) {
        env.note(fmt::format("staged release not read: {}", staged.error()));
        return location;
    }
    std::optional<std::uint32_t> bucket;
    if (auto id = install_id(env.fs, install_dir)) {
        bucket = rollout_bucket(*id, staged->version);
    } else {
        env.note(id.error());
    }
    const auto choice =
        choose_rollout(release.version, StagedOffer{staged->version, *staged->manifest.rollout}, bucket, installed);
    if (!choice.note.empty()) env.note(choice.note);
    if (!choice.staged) return location;
    release = std::move(*staged);
    return std::move(*staged_location);
}

}  // namespace

namespace {

// The channel chosen (channel.hpp), remembered in the install folder when the
// flag or the variable chose one it does not keep yet.
std::string follow_channel(const LauncherOptions& options, const std::filesystem::path& install_dir,
                           const UpdateEnvironment& env) {
    const auto path = install_dir / CHANNEL_FILE;
    std::optional<std::string> remembered;
    if (env.fs.exists(path)) {
        auto kept = env.fs.read_file(path, 64);
        std::string text = kept ? std::move(*kept) : std::string();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        remembered = std::move(text);
    }
    auto choice = choose_channel(options.channel, env.channel_variable, remembered);
    if (!choice.note.empty()) env.note(choice.note);
    if (choice.remember) {
        const auto staged = install_dir / (std::string(CHANNEL_FILE) + ".download");
        Status kept = env.fs.write_file_synced(staged, choice.channel);
        if (kept) kept = env.fs.rename_replacing(staged, path);
        if (!kept) {
            (void)env.fs.remove_file(staged);
            env.note(fmt::format("channel {} not remembered: {}", choice.channel, kept.error()));
        }
    }
    return choice.channel;
}

}  // namespace

UpdateEnvironment real_update_environment(FileSystem& fs, std::vector<std::string> release_keys,
                                          UpdateObserver* observer) {
    // Shared by every fetch of the run, set once the installed version is known.
    auto agent = std::make_shared<std::string>(LAUNCHER_PRODUCT);
    const auto settings_for = [observer, agent](milliseconds budget) {
        FetchSettings settings;
        settings.user_agent = *agent;
        settings.total_timeout = budget;
        if (observer) settings.cancelled = [observer] { return observer->skipped(); };
        return settings;
    };
    UpdateEnvironment env{fs,
                          [&fs, settings_for](std::string_view location, std::uint64_t limit, milliseconds budget) {
                              return fetch_bytes(fs, location, limit, settings_for(budget));
                          },
                          env_var("OVERLAY_UPDATE_MANIFEST"), std::move(release_keys)};
    env.fetch_into = [&fs, settings_for](std::string_view location, std::uint64_t limit, milliseconds budget,
                                         const ChunkSink& sink, const Resume* resume) {
        return fetch_into(fs, location, limit, sink, settings_for(budget), resume);
    };
    env.observer = observer;
    env.set_user_agent = [agent](std::string text) { *agent = std::move(text); };
    env.channel_variable = env_var("OVERLAY_UPDATE_CHANNEL");
    auto own = current_executable_path();
    auto version = parse_version(launcher_version());
    if (own && version) env.own_launcher = RunningLauncher{std::move(*own), std::move(*version)};
    return env;
}

UpdateDecision decide_update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                             const UpdateEnvironment& env, const std::optional<std::string>& damaged_digest) {
    return decide_update(options, install_dir, env, Deadline(env.times.budget), damaged_digest);
}

UpdateDecision decide_update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                             const UpdateEnvironment& env, const Deadline& deadline,
                             const std::optional<std::string>& damaged_digest) {
    const std::string channel = follow_channel(options, install_dir, env);
    const std::string location =
        options.manifest.value_or(env.manifest_variable.value_or(default_manifest_url(release_platform(), channel)));

    const auto manifest_failure = [&](std::string error) { return deadline.explain(std::move(error)); };
    if (env.set_user_agent) {
        // Read again after the signature: a retired key clears the floor.
        const auto known = installed_version(env.fs, install_dir, options.current_version);
        env.set_user_agent(
            launcher_user_agent(known ? canonical_text(*known) : std::string(DEFAULT_INSTALLED_VERSION), channel));
    }
    auto bytes = env.fetch(location, MANIFEST_LIMIT, deadline.left());
    if (!bytes) return Failed{manifest_failure(std::move(bytes.error()))};
    const bool signature_checked = !env.release_keys.empty();
    std::vector<ReleaseKey> keys;
    for (const auto& text : env.release_keys) {
        auto key = parse_release_key(text);
        if (!key) return Failed{fmt::format("release manifest signature: built-in key: {}", key.error())};
        keys.push_back(*key);
    }
    std::optional<std::size_t> signer;
    std::vector<std::string> retired;
    if (signature_checked) {
        // Nothing of an unsigned manifest is read: its digest is what
        // vouches for the executable.
        auto checked = check_signature(location, *bytes, keys, deadline.left(), env);
        if (!checked) {
            return Failed{manifest_failure(fmt::format("release manifest signature: {}", checked.error()))};
        }
        signer = *checked;
        retired = retired_keys(env.fs, install_dir);
        if (const auto id = key_id_text(keys[*signer]); std::ranges::find(retired, id) != retired.end()) {
            return Failed{
                fmt::format("release manifest signature: signed with key {}, which this install retired", id)};
        }
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(env.now().time_since_epoch()).count();
    auto release = read_release(*bytes, Binding{release_platform(), now, signature_checked, channel});
    if (!release) return Failed{std::move(release.error())};
    if (signer && *signer > 0) {
        // A release signed with the backup key: the key in use was lost or
        // leaked. Whatever it signed, and the floors that raised, no longer
        // count here; one way, so the two keys cannot be played against
        // each other.
        const auto in_use = key_id_text(keys.front());
        if (std::ranges::find(retired, in_use) == retired.end()) retire_key(env.fs, install_dir, in_use);
    }
    if (release->manifest.launcher && env.own_launcher)
        update_launcher(*release->manifest.launcher, location, install_dir, env, deadline);
    auto installed = installed_version(env.fs, install_dir, options.current_version);
    if (!installed) return Failed{std::move(installed.error())};
    std::string offered_at = location;
    if (release->manifest.staged) {
        const StagedCheck check{keys, retired, Binding{release_platform(), now, signature_checked, channel}, deadline};
        offered_at = take_staged(*release, location, check, install_dir, *installed, env);
    }
    if (!options.allow_downgrade) {
        if (auto note = below_installed_note(channel, release->version, *installed); !note.empty()) env.note(note);
    }
    DecisionRules rules{options.force, options.allow_downgrade};
    // The installed release itself, when the manifest still names it.
    if (damaged_digest && compare_versions(release->version, *installed) == 0 &&
        digests_match(*damaged_digest, release->manifest.sha256)) {
        rules.force = true;
    }
    return decide_release(std::move(*release), offered_at, std::move(*installed), rules);
}

namespace {

bool skipped_by_player(const UpdateEnvironment& env) { return env.observer && env.observer->skipped(); }

UpdateOutcome update(const LauncherOptions& options, const std::filesystem::path& install_dir,
                     const UpdateEnvironment& env) {
    // One budget for the whole step: no host holds the overlay's start longer.
    const Deadline deadline(env.times.budget);
    if (auto settled = settle_interrupted_install(env.fs, install_dir); !settled) return Failed{settled.error()};
    if (env.own_launcher) remove_replaced_launcher(env.fs, env.own_launcher->executable);
    // Hashes the current executable at every start (bench/start_digest).
    const auto damaged = damaged_executable(env.fs, install_dir);
    auto decision = decide_update(options, install_dir, env, deadline, damaged);
    // Whatever a cancelled fetch said, the player's choice is the reason.
    if (skipped_by_player(env)) return Failed{std::string(SKIPPED_BY_PLAYER)};
    if (auto* failed = std::get_if<Failed>(&decision)) return std::move(*failed);
    if (auto* current = std::get_if<AlreadyCurrent>(&decision)) {
        // Nothing is left to take up: a download an earlier run kept is stale.
        remove_partials(env.fs, install_dir / STAGING_DIR);
        return std::move(*current);
    }
    auto& go = std::get<GoAhead>(decision);
    const bool repairing = damaged && compare_versions(go.release, go.installed) == 0;
    // A damaged build is no base for a patch.
    if (damaged) go.patches.clear();
    if (env.observer) env.observer->fetching(canonical_text(go.release), go.notes);

    // Every route writes into the same staged file, counted and hashed on
    // the way: a 150 MiB build is never held in memory, and nothing is kept
    // unless the release's size and digest match.
    const Downloader downloader{env.fetch, env.fetch_into, deadline, env.observer};
    std::optional<StagedDownload> staged;
    std::uint64_t bytes = 0;
    const auto take = [&](const Route& route) -> Status {
        auto file = StagedDownload::begin(env.fs, install_dir, go.release, go.size);
        if (!file) return std::unexpected(std::move(file.error()));
        const ChunkSink out = [&](std::string_view piece) { return file->write(piece); };
        auto fetched = route.deliver(downloader, out);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        if (skipped_by_player(env)) return fail(std::string(SKIPPED_BY_PLAYER));
        if (auto checked = file->finish(go.sha256); !checked) return checked;
        staged.emplace(std::move(*file));
        bytes = *fetched;
        return {};
    };

    // The compressed and full downloads keep their bytes as they come, so a
    // start cut short is taken up by the next; a patch is small and comes
    // whole. A file without a known size has nothing to check the rest by.
    const auto partial = [&](std::string_view sha256, std::optional<std::uint64_t> size) -> std::optional<PartialFile> {
        const auto name = partial_file_name(sha256);
        if (!name || !size || *size == 0 || *size > ARTIFACT_LIMIT) return std::nullopt;
        return PartialFile{env.fs, install_dir / STAGING_DIR / *name, *size};
    };

    // Cheapest first; a patch or a compressed download that fails in any way
    // only hands over to the next route.
    std::vector<SkippedRoute> skipped = std::move(go.skipped);
    RouteKind taken = RouteKind::full;
    // A skip ends the update, not only the route it came in.
    const auto skipped_now = [&] { return Failed{std::string(SKIPPED_BY_PLAYER), skipped_lines(skipped)}; };
    if (!go.patches.empty()) {
        const auto patch = PatchRoute::choose(env.fs, install_dir / overlay_executable_name(), go.patches, go.size);
        if (!patch) {
            skipped.push_back({RouteKind::patch, patch.error()});
        } else if (auto got = take(*patch); !got) {
            if (skipped_by_player(env)) return skipped_now();
            // Out of time: no other route is begun.
            if (deadline.passed()) return Failed{std::move(got.error()), skipped_lines(skipped)};
            skipped.push_back({RouteKind::patch, std::move(got.error())});
        } else {
            taken = RouteKind::patch;
        }
    }
    if (!staged && go.compressed) {
        if (auto got =
                take(CompressedRoute(*go.compressed, go.size, {}, partial(go.compressed->sha256, go.compressed->size)));
            !got) {
            if (skipped_by_player(env)) return skipped_now();
            if (deadline.passed()) return Failed{std::move(got.error()), skipped_lines(skipped)};
            skipped.push_back({RouteKind::compressed, std::move(got.error())});
        } else {
            taken = RouteKind::compressed;
        }
    }
    if (!staged) {
        if (auto got = take(FullRoute(go.artifact_location, partial(go.sha256, go.size))); !got) {
            if (skipped_by_player(env)) return skipped_now();
            return Failed{std::move(got.error()), skipped_lines(skipped)};
        }
    }
    // The last moment a skip counts; from here the renames run to their end.
    if (env.observer && !env.observer->installing()) return skipped_now();
    if (auto installed = install_staged_release(env.fs, install_dir, go.release, staged->digest(), damaged.has_value());
        !installed) {
        return Failed{std::move(installed.error()), skipped_lines(skipped)};
    }
    record_floor(env.fs, install_dir, go.release);
    Installed done{canonical_text(go.release), std::nullopt, route_text(taken, go.installed), bytes,
                   skipped_lines(skipped)};
    if (go.downgrade_from) done.downgraded_from = canonical_text(*go.downgrade_from);
    done.repaired = repairing;
    // A repair brings nothing new to tell about.
    if (!repairing) {
        if (auto left = write_release_notes(env.fs, install_dir, ReleaseNotes{done.version, go.notes}); !left) {
            done.notes_problem = std::move(left.error());
        }
    }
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

}  // namespace tarv::launcher
