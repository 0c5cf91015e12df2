/*
 * Starts real shell children and checks where their output lands. The child is not waited for
 * directly: it creates a marker file as its last step, and the test polls for that before reading
 * the log. A log that cannot be created must still let the child run, with the reason handed back
 * through the last argument.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/system/native_string.hpp"
#include "launcher/system/process.hpp"
#include "tests/launcher/test_support.hpp"

namespace tarv::launcher {
namespace {

// Gives up after 200 waits of 25 ms, about five seconds.
bool wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST(StartProcess, OutputGoesToTheFileGivenAndAFileThatCannotBeMadeStopsNothing) {
    testing::ScratchDir dir;
    const auto log = dir.path() / "overlay.log";
    // Old text that must be gone afterwards, which shows the log is started afresh.
    testing::write_file(log, "the last run's lines\n");
    const auto done = dir.path() / "done";
    const std::vector<NativeString> args{"-c", "echo out; echo err >&2; : > '" + done.string() + "'"};
    std::string why;
    ASSERT_TRUE(start_process("/bin/sh", args, log, &why));
    ASSERT_TRUE(wait_for_file(done));
    EXPECT_EQ(testing::read_file(log), "out\nerr\n");
    EXPECT_EQ(why, "");

    // Its parent folder is never made, so creating the log fails.
    const auto missing = dir.path() / "missing" / "overlay.log";
    const auto done_again = dir.path() / "done again";
    ASSERT_TRUE(start_process("/bin/sh", {{"-c", ": > '" + done_again.string() + "'"}}, missing, &why));
    EXPECT_TRUE(wait_for_file(done_again));
    EXPECT_TRUE(why.starts_with("create " + display_path(missing) + ": ")) << why;
}

}  // namespace
}  // namespace tarv::launcher
