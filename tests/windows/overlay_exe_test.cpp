// tarv-overlay-poc.exe under Wine, headless: its console contract.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/windows/wine.hpp"

namespace tarv::wine_test {
namespace {

// The C runtime writes the console text of a Windows program in text mode,
// so each line ends in CR LF, as Windows programs' lines do.
const std::string USAGE =
    "tarv-overlay-poc [--overlay|--windowed] [--mock] [--auto-close-ms N] [--harness-id ID] "
    "[--game-window TEXT] [--always-shown]\r\n";

std::string overlay_exe() { return (windows_bin_dir() / "tarv-overlay-poc.exe").string(); }

class OverlayExe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(setup_problem(), ""); }
};

TEST_F(OverlayExe, AnswersOnTheConsoleWithItsStatus) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        std::string out, err;
    } cases[] = {
        {"--help", {"--help"}, {}, 0, USAGE, ""},
        {"a bad argument before --help",
         {"--bogus", "--help"},
         {},
         2,
         "",
         "configuration error: unknown argument: --bogus\r\n"},
        // From the wide command line to UTF-8 on the console.
        {"a non-ASCII argument",
         {"--b\u00f6gus-\U0001F996"},
         {},
         2,
         "",
         "configuration error: unknown argument: --b\u00f6gus-\U0001F996\r\n"},
        {"malformed OVERLAY_AUTOCLOSE_MS",
         {"--auto-close-ms", "500"},
         {{"OVERLAY_AUTOCLOSE_MS", "abc"}},
         2,
         "",
         "configuration error: OVERLAY_AUTOCLOSE_MS must be a positive integer\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = run_headless(overlay_exe(), c.args, c.env);
        ASSERT_EQ(run.failure, "");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// Without a display Wine has no window to give: the shell's failure, one line.
TEST_F(OverlayExe, HeadlessWindowFailsWithStatusOne) {
    const auto run = run_headless(overlay_exe(), {"--windowed", "--mock", "--auto-close-ms", "500"});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("\r\n")) << run.err;
    EXPECT_EQ(run.err.find_first_of("\r\n"), run.err.size() - 2) << run.err;
}

}  // namespace
}  // namespace tarv::wine_test
