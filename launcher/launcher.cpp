#include "launcher/launcher.hpp"

#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/env.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/options.hpp"
#include "launcher/progress_view.hpp"
#include "launcher/system/process.hpp"
#include "launcher/system/uninstall_entry.hpp"
#include "launcher/update.hpp"
#include "launcher/install/update_lock.hpp"
#include "launcher/update_log.hpp"
#include "launcher/update_text.hpp"

namespace tarv::launcher {

namespace {

Status start_overlay(FileSystem& fs, const std::filesystem::path& program, std::span<const NativeString> overlay_args,
                     const std::optional<std::filesystem::path>& output, std::string* output_error) {
    if (!fs.exists(program)) return fail(fmt::format("{} is missing", display_path(program)));
    const std::vector<NativeString> default_args{native_from_ascii("--overlay")};
    const auto args = overlay_args.empty() ? std::span<const NativeString>(default_args) : overlay_args;
    if (auto started = start_process(program, args, output, output_error); !started) {
        return fail(fmt::format("start {}: {}", display_path(program), started.error()));
    }
    return {};
}

// Apps & features would go on showing the version the installer put in.
void show_installed_version(FileSystem& fs, const std::filesystem::path& log_dir,
                            const std::filesystem::path& install_dir, const UpdateOutcome& outcome) {
    const auto* installed = std::get_if<Installed>(&outcome);
    if (!installed) return;
    if (auto updated = update_uninstall_entry(install_dir, installed->version); !updated) {
        append_log(fs, log_dir, uninstall_entry_line(updated.error()));
    }
}

}  // namespace

Result<bool> launch_overlay(FileSystem& fs, const std::filesystem::path& install_dir,
                            std::span<const NativeString> overlay_args, std::string* fallback_reason,
                            const std::optional<std::filesystem::path>& output, std::string* output_error) {
    auto current = start_overlay(fs, install_dir / overlay_executable_name(), overlay_args, output, output_error);
    if (current) return false;
    // A failed rename, an antivirus's quarantine or a build for another
    // platform must not keep the player out while the previous build that
    // ran before is right beside it.
    const auto backup = install_dir / backup_executable_name();
    if (!fs.exists(backup)) return std::unexpected(std::move(current.error()));
    if (auto previous = start_overlay(fs, backup, overlay_args, output, output_error); !previous) {
        return std::unexpected(std::move(current.error()));
    }
    if (fallback_reason) *fallback_reason = std::move(current.error());
    return true;
}

int run_launcher(std::span<const NativeString> args, FileSystem& fs, std::vector<std::string> release_keys) {
    auto options = parse_launcher_options(args);
    if (!options) {
        show_error_dialog(fmt::format("The Tarv Overlay launcher could not start.\n\n{}", options.error()));
        return 2;
    }
    const auto install_dir = resolve_install_folder(options->install_dir, current_executable_path());
    const auto log_dir = log_folder();
    (void)fs.create_directories(log_dir);

    auto lock = UpdateLock::try_acquire(fs, install_dir);
    if (lock) {
        if (lock->took_over()) append_log(fs, log_dir, LOCK_TAKEN_OVER_MESSAGE);
        // The update runs on a thread of its own while this one shows it
        // (a window needs its thread free to paint); the outcome comes back
        // with the join, before anything else reads it.
        UpdateProgress progress;
        auto env = real_update_environment(fs, std::move(release_keys), &progress);
        env.note = [&](const std::string& line) { append_log(fs, log_dir, line); };
        std::optional<UpdateOutcome> outcome;
        {
            std::jthread worker([&] {
                outcome = run_update(*options, install_dir, env);
                progress.finish();
            });
            show_update_progress(progress);
        }
        for (const auto& line : describe_update(*outcome, !env.release_keys.empty())) append_log(fs, log_dir, line);
        show_installed_version(fs, log_dir, install_dir, *outcome);
    } else {
        append_log(fs, log_dir, LOCK_BUSY_MESSAGE);
    }

    if (!options->no_launch) {
        // Started from Explorer, the overlay would have nowhere to write: its
        // lines go to a file a player can send for support.
        std::optional<std::filesystem::path> output;
        if (!has_standard_handles()) output = prepare_overlay_log(fs, log_dir);
        std::string reason;
        std::string output_error;
        auto launched = launch_overlay(fs, install_dir, options->overlay_args, &reason, output, &output_error);
        if (!output_error.empty()) append_log(fs, log_dir, overlay_output_lost_line(output_error));
        if (launched && *launched) {
            append_log(fs, log_dir, previous_build_line(reason));
        }
        if (!launched) {
            if (lock) lock->release();
            show_error_dialog(fmt::format(
                "The Tarv Overlay could not be opened.\n\n{}\n\nTry reinstalling the overlay.", launched.error()));
            return 1;
        }
    }
    if (lock) lock->release();
    return 0;
}

}  // namespace tarv::launcher
