// tarv-overlay-poc.exe under Wine, headless: its console contract.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/windows/wine.hpp"

namespace tarv::wine_test {
namespace {

// The C runtime writes the console text of a Windows program in text mode,
// so each line ends in CR LF, as Windows programs' lines do.
const std::string USAGE =
    "tarv-overlay-poc [--overlay|--windowed] [--mock] [--auto-close-ms N] [--harness-id ID] "
    "[--game-window TEXT] [--always-shown] [--hide-from-capture]\r\n";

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

// Wine answers a program by its file name with the Windows version set for
// that name, so a copy named for this test runs on an older Windows, where
// the capture mark would black out the stream: refused before any window, in
// one line. (Wine 8 reports no build from 19041 on, so the allowed path runs
// only in window_styles_tests, on a window of its own.)
TEST_F(OverlayExe, HidingFromCapturesOnAnOldWindowsIsAConfigurationError) {
    const std::string name = "tarv-overlay-old-windows.exe";
    const auto dir = std::filesystem::path(::testing::TempDir()) / "tarv-capture-old-windows";
    std::filesystem::create_directories(dir);
    std::error_code ec;
    std::filesystem::copy_file(overlay_exe(), dir / name, std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string key = "HKCU\\Software\\Wine\\AppDefaults\\" + name;
    const struct {
        const char* version;  // Wine's name
        const char* build;
    } cases[] = {{"win81", "9600"}, {"win10", "18362"}};  // 8.1, and Windows 10 1903
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const auto set = run_headless("reg", {"add", key, "/v", "Version", "/d", c.version, "/f"});
        ASSERT_EQ(set.status, 0) << set.out << set.err;
        const auto run = run_headless((dir / name).string(), {"--windowed", "--mock", "--hide-from-capture"});
        ASSERT_EQ(run.failure, "");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("configuration error: --hide-from-capture (OVERLAY_HIDE_FROM_CAPTURE): needs "
                                       "Windows 10 version 2004 (build 19041) or later; on build ") +
                               c.build + " it would black out the whole capture\r\n");
    }
    // Without the option the same copy is not refused (it fails later, for
    // want of a display): the refusal is the option's.
    const auto plain = run_headless((dir / name).string(), {"--windowed", "--mock", "--auto-close-ms", "500"});
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_TRUE(plain.err.starts_with("Error: ")) << plain.err;
    run_headless("reg", {"delete", key, "/f"});
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tarv::wine_test
