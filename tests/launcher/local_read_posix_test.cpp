// Local files that are not regular files: a read must neither wait for a
// writer nor run on without end.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "launcher/fetch.hpp"
#include "launcher/layout.hpp"
#include "launcher/manifest.hpp"
#include "launcher/native.hpp"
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
        const auto got = fetch_bytes(location, MANIFEST_LIMIT);
        ASSERT_FALSE(got.has_value()) << location;
        EXPECT_EQ(got.error(), fmt::format("read {}: not a regular file", location));
    }
}

// A pipe would block the read, a sparse terabyte would exhaust memory: both
// count as a missing record.
TEST(LocalRead, InstalledRecordThatIsAPipeOrHugeCountsAsMissing) {
    const auto signer = testing::TestSigner::fresh();
    const std::string manifest = R"({"schema":1,"version":"0.1.0","artifact_url":"a","sha256":"b"})";
    UpdateEnvironment env{real_file_system(),
                          [&](std::string_view location, std::uint64_t) -> Result<std::string> {
                              return location.ends_with(SIGNATURE_SUFFIX) ? signer.sign(manifest) : manifest;
                          },
                          std::nullopt, signer.public_key};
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

}  // namespace
}  // namespace tarv::launcher
