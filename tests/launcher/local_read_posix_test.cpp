// Local files that are not regular files: a read must neither wait for a
// writer nor run on without end.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "launcher/download/fetch.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/update_log.hpp"
#include "launcher/release/manifest.hpp"
#include "launcher/system/native_string.hpp"
#include "launcher/release/release_signature.hpp"
#include "launcher/update.hpp"
#include "signing_support.hpp"
#include "test_support.hpp"

namespace tarv::launcher {
namespace {

using testing::ScratchDir;

TEST(LocalRead, OnlyRegularFilesAreRead) {
    ScratchDir dir;
    const auto fifo = dir.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& location : {display_path(fifo), std::string("/dev/zero"), display_path(dir.path())}) {
        const auto got = fetch_bytes(real_file_system(), location, MANIFEST_LIMIT);
        ASSERT_FALSE(got.has_value()) << location;
        EXPECT_EQ(got.error(), fmt::format("read {}: not a regular file", location));
    }
}

// A pipe would block the read, a sparse terabyte would exhaust memory: both
// count as a missing record.
TEST(LocalRead, InstalledRecordThatIsAPipeOrHugeCountsAsMissing) {
    const auto signer = testing::TestSigner::fresh();
    const std::string manifest = fmt::format(
        R"({{"schema":1,"version":"0.1.0","artifact_url":"a","sha256":"b","platform":"{}","channel":"stable",
            "expires":"{}"}})",
        release_platform(), testing::expires_in_a_week());
    UpdateEnvironment env{
        real_file_system(),
        [&](std::string_view location, std::uint64_t, std::chrono::milliseconds) -> Result<std::string> {
            return location.ends_with(SIGNATURE_SUFFIX) ? signer.sign(manifest) : manifest;
        },
        std::nullopt,
        {signer.public_key}};
    for (const bool pipe : {true, false}) {
        ScratchDir dir;
        const auto record = dir.path() / VERSION_FILE;
        if (pipe) {
            ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
        } else {
            testing::write_file(record, R"({"version": "9.0.0"})");
            std::filesystem::resize_file(record, std::uintmax_t{1} << 40);
        }
        LauncherOptions options;
        options.manifest = "m.json";
        const auto decision = decide_update(options, dir.path(), env);
        ASSERT_TRUE(std::holds_alternative<AlreadyCurrent>(decision)) << (pipe ? "pipe" : "1 TiB");
        EXPECT_EQ(std::get<AlreadyCurrent>(decision).version, "0.1.0");
    }
}

// The log's fallback folder is under the shared temporary folder: a link put
// there under the log's name is not followed.
TEST(LocalRead, TheLogFollowsNoLink) {
    ScratchDir dir;
    const auto target = dir.path() / "victim";
    testing::write_file(target, "kept");
    std::filesystem::create_symlink(target, dir.path() / LOG_FILE);
    EXPECT_FALSE(real_file_system().append_file(dir.path() / LOG_FILE, "1 line\n").has_value());
    EXPECT_EQ(testing::read_file(target), "kept");
    // A regular file of this user is appended to.
    testing::write_file(dir.path() / "own.log", "a\n");
    EXPECT_TRUE(real_file_system().append_file(dir.path() / "own.log", "b\n").has_value());
    EXPECT_EQ(testing::read_file(dir.path() / "own.log"), "a\nb\n");
}

}  // namespace
}  // namespace tarv::launcher
