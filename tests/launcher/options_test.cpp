#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/options.hpp"

namespace tarv::launcher {
namespace {

struct OptionsCase {
    const char* name;
    std::vector<std::string> args = {};  // after the program name
    bool force = false;
    bool no_launch = false;
    std::optional<std::string> manifest = {};
    std::optional<std::string> install_dir = {};
    std::optional<std::string> current_version = {};
    std::optional<std::string> channel = {};
    std::vector<std::string> overlay_args = {};
};

// The parser must skip the first element: the case without arguments expects an empty overlay
// list, not the program name.
std::vector<NativeString> with_program(const std::vector<std::string>& args) {
    std::vector<NativeString> out{native_from_ascii("tarv-launcher")};
    for (const auto& a : args) out.push_back(path_from_utf8(a).native());
    return out;
}

TEST(LauncherOptions, Table) {
    const OptionsCase cases[] = {
        OptionsCase{.name = "none", .args = {}},
        OptionsCase{.name = "flags", .args = {"--force", "--no-launch"}, .force = true, .no_launch = true},
        OptionsCase{.name = "values",
                    .args = {"--manifest", "m.json", "--install-dir", "C:\\Games\\Tarv", "--current-version", "v1.2.3"},
                    .manifest = "m.json",
                    .install_dir = "C:\\Games\\Tarv",
                    .current_version = "v1.2.3"},
        OptionsCase{.name = "unknown_go_to_overlay_in_order",
                    .args = {"--windowed", "--force", "--mock"},
                    .force = true,
                    .overlay_args = {"--windowed", "--mock"}},
        OptionsCase{
            .name = "value_taken_whatever_it_looks_like", .args = {"--manifest", "--force"}, .manifest = "--force"},
        OptionsCase{.name = "later_value_wins", .args = {"--manifest", "a", "--manifest", "b"}, .manifest = "b"},
        OptionsCase{.name = "double_dash_passes_the_rest_unread",
                    .args = {"--mock", "--", "--force", "--", "--manifest"},
                    .overlay_args = {"--mock", "--force", "--", "--manifest"}},
        // The launcher's own: never passed on, wherever it stands among the overlay's.
        OptionsCase{.name = "channel_is_the_launchers",
                    .args = {"--windowed", "--channel", "beta", "--mock"},
                    .channel = "beta",
                    .overlay_args = {"--windowed", "--mock"}},
        OptionsCase{.name = "channel_after_double_dash_is_the_overlays",
                    .args = {"--channel", "stable", "--", "--channel", "beta"},
                    .channel = "stable",
                    .overlay_args = {"--channel", "beta"}},
        OptionsCase{.name = "no_equals_form",
                    .args = {"--manifest=m.json", "--FORCE"},
                    .overlay_args = {"--manifest=m.json", "--FORCE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto args = with_program(c.args);
        const auto parsed = parse_launcher_options(args);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->force, c.force);
        EXPECT_EQ(parsed->no_launch, c.no_launch);
        EXPECT_EQ(parsed->manifest, c.manifest);
        EXPECT_EQ(parsed->current_version, c.current_version);
        EXPECT_EQ(parsed->channel, c.channel);
        EXPECT_EQ(parsed->install_dir.has_value(), c.install_dir.has_value());
        if (parsed->install_dir && c.install_dir) {
            EXPECT_EQ(display_path(*parsed->install_dir), *c.install_dir);
        }
        std::vector<std::string> overlay;
        for (const auto& a : parsed->overlay_args) overlay.push_back(native_to_text(a));
        EXPECT_EQ(overlay, c.overlay_args);
    }
}

TEST(LauncherOptions, MissingValueNamesTheOption) {
    const struct {
        const char* arg;
        const char* error;
    } cases[] = {
        {"--manifest", "--manifest requires a URL or path"},
        {"--install-dir", "--install-dir requires a path"},
        {"--current-version", "--current-version requires a version"},
        {"--channel", "--channel requires a channel name"},
    };
    for (const auto& c : cases) {
        const auto args = with_program({"--force", c.arg});
        const auto parsed = parse_launcher_options(args);
        ASSERT_FALSE(parsed.has_value()) << c.arg;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(LauncherOptions, UnknownChannelIsRefused) {
    // Only the names the host publishes; the name itself is not echoed.
    for (const char* name : {"Beta", "nightly", "", "--force"}) {
        const auto args = with_program({"--channel", name, "--mock"});
        const auto parsed = parse_launcher_options(args);
        ASSERT_FALSE(parsed.has_value()) << name;
        EXPECT_EQ(parsed.error(), "--channel requires stable or beta");
    }
}

TEST(LauncherOptions, TextValuesReplaceInvalidUnicode) {
    // Only Linux hands over raw bytes; on Windows the same path is UTF-16.
    if (sizeof(NativeString::value_type) != 1) GTEST_SKIP();
    std::vector<NativeString> args{native_from_ascii("l"), native_from_ascii("--current-version")};
    const std::string bytes = "1.0\xff";
    // Copies the bytes one by one, unconverted. 0xFF never occurs in UTF-8, so the result keeps
    // `1.0` and ends in U+FFFD, the three bytes expected below.
    args.push_back(NativeString(bytes.begin(), bytes.end()));
    const auto parsed = parse_launcher_options(args);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->current_version, "1.0\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarv::launcher
