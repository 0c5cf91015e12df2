/*
 * Sorts the command line in one pass from left to right: names the launcher knows set fields of
 * LauncherOptions, and other arguments are collected for the overlay. The pass and the helper that
 * fetches values move the same iterator, so a value is consumed together with its name. The first
 * error ends the parse, and a repeated name overwrites its earlier value.
 */
#include "launcher/options.hpp"

#include "launcher/release/channel.hpp"

namespace tarv::launcher {

Result<LauncherOptions> parse_launcher_options(std::span<const NativeString> args) {
    LauncherOptions options;
    const auto end = args.end();
    // An empty span has no program name to step over, and begin() + 1 would lie past its end.
    auto it = args.empty() ? end : args.begin() + 1;

    // Takes the argument after the name at `it`, or reports `missing`.
    auto value_after = [&](const char* missing) -> Result<const NativeString*> {
        // Looks ahead before moving, so `it` still points at an argument when the loop increments
        // it.
        if (std::next(it) == end) return fail(missing);
        ++it;
        return &*it;
    };

    for (; it != end; ++it) {
        const NativeString& arg = *it;
        if (native_equals(arg, "--")) {
            // The "--" itself is dropped and the rest is not interpreted: "--force -- --force"
            // sets force and passes one "--force" on.
            options.overlay_args.insert(options.overlay_args.end(), std::next(it), end);
            break;
        } else if (native_equals(arg, "--force")) {
            options.force = true;
        } else if (native_equals(arg, "--allow-downgrade")) {
            options.allow_downgrade = true;
        } else if (native_equals(arg, "--no-launch")) {
            options.no_launch = true;
        } else if (native_equals(arg, "--manifest")) {
            auto value = value_after("--manifest requires a URL or path");
            if (!value) return fail(value.error());
            options.manifest = native_to_text(**value);
        } else if (native_equals(arg, "--install-dir")) {
            auto value = value_after("--install-dir requires a path");
            if (!value) return fail(value.error());
            options.install_dir = std::filesystem::path(**value);
        } else if (native_equals(arg, "--current-version")) {
            auto value = value_after("--current-version requires a version");
            if (!value) return fail(value.error());
            options.current_version = native_to_text(**value);
        } else if (native_equals(arg, "--channel")) {
            auto value = value_after("--channel requires a channel name");
            if (!value) return fail(value.error());
            auto name = native_to_text(**value);
            // The name is not repeated: it may hold anything.
            if (!is_known_channel(name)) return fail("--channel requires stable or beta");
            options.channel = std::move(name);
        } else {
            options.overlay_args.push_back(arg);
        }
    }
    return options;
}

}  // namespace tarv::launcher
