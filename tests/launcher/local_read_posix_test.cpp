// Local files that are not regular files: a read must neither wait for a
// writer nor run on without end.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>

#include "launcher/download/fetch.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/update_log.hpp"
#include "launcher/release/manifest.hpp"
#include "launcher/system/file_system.hpp"
#include "launcher/system/native_string.hpp"
#include "launcher/release/release_signature.hpp"
#include "launcher/update.hpp"
#include "signing_support.hpp"
#include "tests/service/test_env.hpp"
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

// A link planted at a staged name in ".update" (a dangling "install.pending"
// among them) is replaced by the file, never written through.
TEST(LocalRead, StagedFilesAreNotWrittenThroughPlantedLinks) {
    const struct {
        const char* name;
        bool target_exists;
        bool piecewise;  // create_file rather than write_file_synced
    } cases[] = {
        {"dangling link, whole write", false, false},
        {"link to a file, whole write", true, false},
        {"dangling link, piece by piece", false, true},
        {"link to a file, piece by piece", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto outside = dir.path() / "outside";
        const auto staged = dir.path() / "install" / STAGING_DIR / PENDING_FILE;
        std::filesystem::create_directories(staged.parent_path());
        if (c.target_exists) testing::write_file(outside, "someone else's");
        std::filesystem::create_symlink(outside, staged);
        auto& fs = real_file_system();
        if (c.piecewise) {
            auto writer = fs.create_file(staged);
            ASSERT_TRUE(writer.has_value()) << writer.error();
            ASSERT_TRUE((*writer)->write("staged"));
            ASSERT_TRUE((*writer)->finish());
        } else {
            ASSERT_TRUE(fs.write_file_synced(staged, "staged"));
        }
        EXPECT_FALSE(std::filesystem::is_symlink(staged));
        EXPECT_EQ(testing::read_file(staged), "staged");
        EXPECT_EQ(testing::read_file(outside),
                  c.target_exists ? std::optional<std::string>("someone else's") : std::nullopt);
    }
}

// The log's fallback folder under a shared temporary folder is checked
// along its whole path: another user's "Korvex" (a link, or a folder others
// can write to) is not written into.
TEST(LocalRead, TheFallbackLogFolderIsOursAllTheWay) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& tmp, const std::filesystem::path& elsewhere)> plant;
        bool logged;
    } cases[] = {
        {"nothing there yet", [](const auto&, const auto&) {}, true},
        {"Korvex a link",
         [](const auto& tmp, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, tmp / "Korvex"); },
         false},
        {"Overlay a link",
         [](const auto& tmp, const auto& elsewhere) {
             std::filesystem::create_directory(tmp / "Korvex");
             std::filesystem::create_symlink(elsewhere, tmp / "Korvex" / "Overlay");
         },
         false},
        {"Korvex writable by others",
         [](const auto& tmp, const auto&) {
             std::filesystem::create_directory(tmp / "Korvex");
             std::filesystem::permissions(tmp / "Korvex", std::filesystem::perms::all);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto tmp = dir.path() / "tmp";
        const auto elsewhere = dir.path() / "elsewhere";
        std::filesystem::create_directories(tmp);
        std::filesystem::create_directories(elsewhere / "Overlay");
        c.plant(tmp, elsewhere);
        test::ScopedEnv env;
        for (const char* name : {"LOCALAPPDATA", "XDG_STATE_HOME", "HOME"}) env.unset(name);
        env.set("TMPDIR", tmp.string());
        const auto folder = log_folder();
        (void)real_file_system().create_directories(folder);
        append_log(real_file_system(), folder, "a line");
        EXPECT_EQ(std::filesystem::exists(tmp / "Korvex" / "Overlay" / LOG_FILE), c.logged) << folder;
        EXPECT_FALSE(std::filesystem::exists(elsewhere / LOG_FILE));
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "Overlay" / LOG_FILE));
    }
}

}  // namespace
}  // namespace tarv::launcher
