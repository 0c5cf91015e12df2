// The overlay executable's console contract: usage on standard output with
// status 0, configuration errors on standard error with status 2. Only these
// paths are run, since every other one opens a window.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "tests/support/child_process.hpp"

namespace tarv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* USAGE =
    "tarv-overlay-poc [--overlay|--windowed] [--mock] [--auto-close-ms N] [--harness-id ID] "
    "[--game-window TEXT] [--always-shown] [--hide-from-capture]\n";

constexpr const char* NO_CAPTURE_EXCLUSION =
    "--hide-from-capture (OVERLAY_HIDE_FROM_CAPTURE): X11 lets no program keep its window out of other programs' "
    "screen captures (in OBS, capture the game's window instead of the screen)";

fs::path overlay_exe() { return fs::path(TARV_BIN_DIR) / "tarv-overlay-poc"; }

struct Expected {
    int status;
    std::string out;
    std::string err;
};

void expect_run(const fs::path& exe, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const Expected& expected) {
    const ProcessRun run = run_process(exe, args, ChildOptions{env});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.status, expected.status);
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.err, expected.err);
}

Expected config_error(const std::string& message) { return {2, "", "configuration error: " + message + "\n"}; }

TEST(OverlayCli, AnswersHelpAndConfigurationErrors) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"--help", {"--help"}, {}, {0, USAGE, ""}},
        {"-h ends before a bad argument", {"-h", "--bogus"}, {}, {0, USAGE, ""}},
        {"a bad argument ends before --help", {"--bogus", "--help"}, {}, config_error("unknown argument: --bogus")},
        {"--auto-close-ms without a value",
         {"--mock", "--auto-close-ms"},
         {},
         config_error("--auto-close-ms requires a value")},
        {"--auto-close-ms not a number",
         {"--auto-close-ms", "18446744073709551616"},
         {},
         config_error("--auto-close-ms must be a positive integer")},
        {"--auto-close-ms zero",
         {"--auto-close-ms", "0"},
         {},
         config_error("auto-close duration must be greater than zero")},
        {"malformed OVERLAY_AUTOCLOSE_MS",
         {"--auto-close-ms", "500"},
         {{"OVERLAY_AUTOCLOSE_MS", "abc"}},
         config_error("OVERLAY_AUTOCLOSE_MS must be a positive integer")},
        // A value that is not valid Unicode counts as unset, so the argument's
        // error is the first one found.
        {"non-Unicode OVERLAY_AUTOCLOSE_MS is unset",
         {"--bogus"},
         {{"OVERLAY_AUTOCLOSE_MS", "\xff"}},
         config_error("unknown argument: --bogus")},
        {"non-Unicode argument is shown lossily", {"--x\xff"}, {}, config_error("unknown argument: --x\uFFFD")},
        // Refused before any window exists, rather than shown on a stream.
        {"hiding from captures on X11", {"--mock", "--hide-from-capture"}, {}, config_error(NO_CAPTURE_EXCLUSION)},
        {"hiding from captures on X11, from the environment",
         {"--windowed"},
         {{"OVERLAY_HIDE_FROM_CAPTURE", "1"}},
         config_error(NO_CAPTURE_EXCLUSION)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_run(overlay_exe(), c.args, c.env, c.expected);
    }
}

// A renamed copy reads its own name: a preview build, here also with a name
// that is not valid UTF-8, still starts and answers on the console.
TEST(OverlayCli, PreviewNamedCopyStarts) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path dir = fs::path(testing::TempDir()) / ("tarv-overlay-cli-" + std::to_string(stamp));
    fs::create_directories(dir);
    const fs::path copy = dir / "tarv-overlay-preview-\xff";
    std::error_code ec;
    fs::copy_file(overlay_exe(), copy, fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << "copy " << overlay_exe() << ": " << ec.message();

    expect_run(copy, {"--help"}, {}, {0, USAGE, ""});
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tarv::test
