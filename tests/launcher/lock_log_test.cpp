#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

#include "launcher/layout.hpp"
#include "launcher/process.hpp"
#include "launcher/update_lock.hpp"
#include "launcher/update_log.hpp"
#include "test_support.hpp"

namespace tarv::launcher {
namespace {

using testing::ScratchDir;

TEST(UpdateLock, HeldByWhoeverCreatesTheFile) {
    ScratchDir dir;
    const auto file = dir.path() / LOCK_FILE;
    auto first = UpdateLock::try_acquire(real_file_system(), dir.path());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(testing::read_file(file), fmt::format("{}\n", current_process_id()));

    // A second launcher does not get it and must not delete the owner's file.
    EXPECT_FALSE(UpdateLock::try_acquire(real_file_system(), dir.path()).has_value());
    EXPECT_TRUE(std::filesystem::exists(file));

    first->release();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(UpdateLock::try_acquire(real_file_system(), dir.path()).has_value());
    // ...and the scope's end released that one too.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(UpdateLock, LeftoverFileStaysInPlace) {
    ScratchDir dir;
    const auto file = dir.path() / LOCK_FILE;
    testing::write_file(file, "4242\n");
    EXPECT_FALSE(UpdateLock::try_acquire(real_file_system(), dir.path()).has_value());
    EXPECT_EQ(testing::read_file(file), "4242\n");
}

TEST(UpdateLock, MissingFolderMeansNotHeld) {
    ScratchDir dir;
    EXPECT_FALSE(UpdateLock::try_acquire(real_file_system(), dir.path() / "absent").has_value());
}

TEST(UpdateLog, LineIsSecondsSpaceMessageLineFeed) {
    using namespace std::chrono;
    EXPECT_EQ(format_log_line(1'700'000'000, "installed 2.0.0"), "1700000000 installed 2.0.0\n");
    EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(1'700'000'000) + milliseconds(999))), 1'700'000'000u);
    EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-5))), 0u);
}

TEST(UpdateLog, AppendsAndIgnoresFailures) {
    ScratchDir dir;
    const auto before = unix_seconds(std::chrono::system_clock::now());
    append_log(real_file_system(), dir.path(), "first");
    append_log(real_file_system(), dir.path(), "second");
    const auto after = unix_seconds(std::chrono::system_clock::now());
    const auto text = testing::read_file(dir.path() / LOG_FILE).value_or("");

    unsigned long long t1 = 0;
    unsigned long long t2 = 0;
    char m1[16] = {};
    char m2[16] = {};
    ASSERT_EQ(std::sscanf(text.c_str(), "%llu %15s\n%llu %15s\n", &t1, m1, &t2, m2), 4) << text;
    EXPECT_EQ(text, fmt::format("{} first\n{} second\n", t1, t2));
    EXPECT_GE(t1, before);
    EXPECT_LE(t2, after);

    // No folder: nothing happens, nothing is thrown.
    append_log(real_file_system(), dir.path() / "absent", "lost");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

}  // namespace
}  // namespace tarv::launcher
