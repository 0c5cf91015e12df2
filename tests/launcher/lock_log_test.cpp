#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

#include "launcher/install/install_layout.hpp"
#include "launcher/system/process.hpp"
#include "launcher/install/update_lock.hpp"
#include "launcher/update_log.hpp"
#include "test_support.hpp"

namespace tarv::launcher {
namespace {

using testing::ScratchDir;

TEST(UpdateLock, HeldByOneLauncherAtATime) {
    ScratchDir dir;
    const auto file = dir.path() / LOCK_FILE;
    auto first = UpdateLock::try_acquire(real_file_system(), dir.path());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(testing::read_file(file), fmt::format("{}\n", current_process_id()));

    // A second launcher (the system's lock is per open file, so one process
    // stands in for two) does not get it and must not touch the owner's file.
    EXPECT_FALSE(UpdateLock::try_acquire(real_file_system(), dir.path()).has_value());
    EXPECT_EQ(testing::read_file(file), fmt::format("{}\n", current_process_id()));

    first->release();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(UpdateLock::try_acquire(real_file_system(), dir.path()).has_value());
    // ...and the scope's end released that one too.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(UpdateLock, FileOfAnEndedLauncherIsTakenOver) {
    ScratchDir dir;
    const auto file = dir.path() / LOCK_FILE;
    // What a killed launcher leaves: the file, and no lock on it.
    testing::write_file(file, "4242\n");
    auto lock = UpdateLock::try_acquire(real_file_system(), dir.path());
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(lock->took_over());
    EXPECT_EQ(testing::read_file(file), fmt::format("{}\n", current_process_id()));
    lock->release();
    EXPECT_FALSE(std::filesystem::exists(file));
    // A file this launcher made itself is no take-over.
    auto fresh = UpdateLock::try_acquire(real_file_system(), dir.path());
    ASSERT_TRUE(fresh.has_value());
    EXPECT_FALSE(fresh->took_over());
}

TEST(UpdateLock, ReleaseLeavesAFileThatIsNotItsOwn) {
    ScratchDir dir;
    const auto file = dir.path() / LOCK_FILE;
    auto lock = UpdateLock::try_acquire(real_file_system(), dir.path());
    ASSERT_TRUE(lock.has_value());
    // Someone deleted the file meanwhile and another launcher made its own.
    std::filesystem::remove(file);
    auto other = UpdateLock::try_acquire(real_file_system(), dir.path());
    if (!other) {
        // Windows without POSIX deletion (Wine) keeps the name of an open,
        // deleted file until it closes, so no other file can take its place.
        lock->release();
        EXPECT_FALSE(std::filesystem::exists(file));
        GTEST_SKIP() << "a deleted file keeps its name while it is open here";
    }
    lock->release();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(UpdateLock::try_acquire(real_file_system(), dir.path()).has_value());
    other->release();
    EXPECT_FALSE(std::filesystem::exists(file));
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

TEST(UpdateLog, OutsideTextStaysOnItsLine) {
    const struct {
        const char* message;
        const char* line;
    } cases[] = {
        {"update skipped: download https://h/a\n1 installed 9.9.9",
         "1 update skipped: download https://h/a\\x0a1 installed 9.9.9\n"},
        {"a\r\tb\x7f", "1 a\\x0d\\x09b\\x7f\n"},
        {"a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\xE2\x80\xA9",
         "1 a\\u{85}b\\u{2028}c\\u{2029}\n"},
        {"bad \xFF utf-8", "1 bad \xEF\xBF\xBD utf-8\n"},
        // A message cannot spell an escape of its own.
        {"C:\\x0a1 installed 9.9.9", "1 C:\\x5cx0a1 installed 9.9.9\n"},
        // Bidirectional controls would show the rest of the line reordered.
        {"a\xE2\x80\xAE"
         "b\xE2\x80\xAA"
         "c\xE2\x81\xA6"
         "d\xE2\x81\xA9",
         "1 a\\u{202e}b\\u{202a}c\\u{2066}d\\u{2069}\n"},
        {"\xE2\x80\xAF\xE2\x81\xAA stay", "1 \xE2\x80\xAF\xE2\x81\xAA stay\n"},
        {"caf\xC3\xA9 \xF0\x9F\xA6\x96 stay", "1 caf\xC3\xA9 \xF0\x9F\xA6\x96 stay\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_log_line(1, c.message), c.line) << c.message;
    EXPECT_EQ(format_log_line(1, std::string("nul\0here", 8)), "1 nul\\x00here\n");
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
