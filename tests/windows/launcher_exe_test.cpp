// tarv-launcher.exe under Wine updates an install folder, from a manifest on
// disk and from the stand-in release host on localhost, then starts the
// overlay: tarv-args-echo.exe stands in for it and records its arguments.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/download/sha256.hpp"
#include "tests/service/devservice_harness.hpp"
#include "tests/service/test_env.hpp"
#include "tests/support/files.hpp"
#include "tests/windows/wine.hpp"

namespace tarv::wine_test {
namespace {

namespace fs = std::filesystem;

const std::string OLD_RECORD = "{\n  \"version\": \"1.0.0\"\n}";

using test::read_file;
using test::write_file;

// The release host and the log path are shared by the whole suite, since each costs a process
// start. The scratch folder belongs to one test, and install_old_release() resets the install
// folder inside it for each case.
class LauncherExe : public ::testing::Test {
protected:
    // The suite owns the host through a raw static pointer that TearDownTestSuite() deletes.
    // Problems are not reported here but in SetUp(), which checks the setup first and then the
    // host and the log path.
    static void SetUpTestSuite() {
        host_ = test::DevService::start().release();
        log_ = wine_local_app_data();
        if (log_) *log_ = *log_ / "Korvex" / "Overlay" / "updater.log";
    }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
    }

    // A failed ASSERT here keeps the test body from running, so the bodies may dereference host_
    // and log_ unchecked.
    void SetUp() override {
        ASSERT_EQ(setup_problem(), "");
        ASSERT_NE(host_, nullptr) << "tarv-devservice did not start";
        ASSERT_TRUE(log_.has_value()) << "cannot find Wine's LOCALAPPDATA";
        const auto echo = read_file(windows_bin_dir() / "tarv-args-echo.exe");
        ASSERT_TRUE(echo.has_value()) << "tarv-args-echo.exe is not built";
        // Two builds of the stand-in, told apart by bytes after the image.
        old_exe_ = *echo + "\nrelease 1.0.0\n";
        // The two builds run the same code but differ in content and so in SHA-256, which lets the
        // tests see which of them lies under which file name.
        new_exe_ = *echo + "\nrelease 2.0.0\n";
    }

    // An install folder with release 1.0.0, and no record of a start yet.
    void install_old_release() {
        // Whatever an earlier case left must go: a kept previous build would satisfy the check for
        // the old one, and a leftover start record would end the wait for the overlay at once.
        fs::remove_all(install_);
        fs::remove(record_);
        write_file(install_ / "tarv-overlay-poc.exe", old_exe_);
        write_file(install_ / "version.json", OLD_RECORD);
    }

    static test::DevService* host_;
    // The log lives in the Wine prefix, not in the scratch folder, so it carries text from earlier
    // runs. Tests note its size first and judge only what was added.
    static std::optional<fs::path> log_;
    test::ScratchDir scratch_;
    // This and record_ are built from scratch_, so they must stay declared after it.
    fs::path install_ = scratch_.path() / "install";
    fs::path record_ = scratch_.path() / "started.txt";
    std::string old_exe_;
    std::string new_exe_;
};
test::DevService* LauncherExe::host_ = nullptr;
std::optional<fs::path> LauncherExe::log_;

TEST_F(LauncherExe, UpdatesFromDiskOrLocalhostThenStartsTheOverlay) {
    const struct {
        const char* name;
        // Puts release 2.0.0 in place and gives the manifest location.
        std::function<std::string()> publish;
        std::vector<std::string> overlay_args;  // what the launcher passes on
    } cases[] = {
        {"manifest on disk",
         [this] {
             const fs::path release = scratch_.path() / "release";
             write_file(release / "tarv-overlay-2.0.0.exe", new_exe_);
             const auto digest = launcher::sha256_hex(new_exe_);
             write_file(release / "stable.json",
                        fmt::format(R"({{"schema": 1, "version": "2.0.0", "artifact_url": "tarv-overlay-2.0.0.exe", )"
                                    R"("sha256": "{}", "size": {}}})",
                                    digest.value_or("?"), new_exe_.size()));
             return wine_path(release / "stable.json");
         },
         {"--windowed", "--harness-id", "wine \u00fc \U0001F996", ""}},
        {"release host on localhost",
         [this] {
             // By file: a request body is limited to a few kilobytes.
             const fs::path artifact = scratch_.path() / "artifact.exe";
             write_file(artifact, new_exe_);
             EXPECT_TRUE(host_->control(
                 "release?version=2.0.0&size=computed&sha256=computed&artifact_url=&platform=windows-x86_64&file=" +
                 artifact.string()));
             return host_->origin() + "/api/overlay/releases/stable.json";
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_old_release();
        const std::string manifest = c.publish();
        const auto log_before = read_file(*log_).value_or("").size();

        std::vector<std::string> args{"--manifest", manifest, "--install-dir", wine_path(install_)};
        args.insert(args.end(), c.overlay_args.begin(), c.overlay_args.end());
        const auto run = run_headless((windows_bin_dir() / "tarv-launcher.exe").string(), args,
                                      {{"TARV_ARGS_RECORD", wine_path(record_)}});
        ASSERT_EQ(run.failure, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");

        std::vector<std::string> started{wine_path(install_ / "tarv-overlay-poc.exe")};
        if (c.overlay_args.empty()) {
            started.push_back("--overlay");
        } else {
            started.insert(started.end(), c.overlay_args.begin(), c.overlay_args.end());
        }
        std::optional<std::string> record;
        for (int i = 0; i < 200 && !(record = read_file(record_)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(record.has_value()) << "the overlay was not started";
        EXPECT_EQ(lines_of(*record), started);

        // Executables are compared without printing them.
        EXPECT_TRUE(read_file(install_ / "tarv-overlay-poc.exe") == new_exe_) << "the new build is not in place";
        EXPECT_TRUE(read_file(install_ / "tarv-overlay-poc.previous.exe") == old_exe_) << "the old build is not kept";
        EXPECT_EQ(read_file(install_ / "version.json"),
                  fmt::format("{{\n  \"version\": \"2.0.0\",\n  \"sha256\": \"{}\"\n}}",
                              launcher::sha256_hex(new_exe_).value_or("")));
        EXPECT_FALSE(fs::exists(install_ / ".update.lock"));
        const std::string added = read_file(*log_).value_or("").substr(log_before);
        // The test build has no release keys and says so.
        EXPECT_TRUE(std::regex_match(
            added, std::regex(R"(\d+ installed 2\.0\.0 \(full, \d+ bytes\); manifest not signature-checked\n)")))
            << added;
    }
}

// The real launcher, copied into the install folder and started from there,
// renames itself aside and moves the newer launcher the manifest names into
// its name, then updates the overlay and starts it; the next start removes
// the renamed one.
TEST_F(LauncherExe, ReplacesItselfAndTheNextStartRemovesTheOldOne) {
    install_old_release();
    const auto built = read_file(windows_bin_dir() / "tarv-launcher.exe");
    ASSERT_TRUE(built.has_value());
    // Another build: the same program with bytes after its image.
    const std::string newer = *built + "\nlauncher 99.0.0\n";
    const fs::path launcher = install_ / "tarv-launcher.exe";
    const fs::path old = install_ / "tarv-launcher.old.exe";
    write_file(launcher, *built);
    const fs::path release = scratch_.path() / "release";
    write_file(release / "tarv-overlay-2.0.0.exe", new_exe_);
    write_file(release / "tarv-launcher-99.exe", newer);
    write_file(release / "stable.json",
               fmt::format(R"({{"schema": 1, "version": "2.0.0", "artifact_url": "tarv-overlay-2.0.0.exe", )"
                           R"("sha256": "{}", "size": {}, "launcher": {{"version": "99.0.0", )"
                           R"("artifact_url": "tarv-launcher-99.exe", "sha256": "{}", "size": {}}}}})",
                           launcher::sha256_hex(new_exe_).value_or("?"), new_exe_.size(),
                           launcher::sha256_hex(newer).value_or("?"), newer.size()));
    const std::vector<std::string> args{"--manifest", wine_path(release / "stable.json")};
    const auto log_before = read_file(*log_).value_or("").size();

    const auto run = run_headless(launcher.string(), args, {{"TARV_ARGS_RECORD", wine_path(record_)}});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.status, 0);
    std::optional<std::string> record;
    for (int i = 0; i < 200 && !(record = read_file(record_)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(record.has_value()) << "the overlay was not started";
    EXPECT_EQ(lines_of(*record), (std::vector<std::string>{wine_path(install_ / "tarv-overlay-poc.exe"), "--overlay"}));
    EXPECT_TRUE(read_file(launcher) == newer) << "the new launcher is not in place";
    EXPECT_TRUE(read_file(old) == *built) << "the running launcher was not moved aside";
    EXPECT_TRUE(read_file(install_ / "tarv-overlay-poc.exe") == new_exe_) << "the overlay was not updated";
    std::string added = read_file(*log_).value_or("").substr(log_before);
    EXPECT_TRUE(std::regex_match(
        added, std::regex(fmt::format(R"(\d+ launcher updated to 99\.0\.0 \(full, {} bytes\); manifest not )"
                                      R"(signature-checked\n)"
                                      R"(\d+ installed 2\.0\.0 \(full, \d+ bytes\); manifest not signature-checked\n)",
                                      newer.size()))))
        << added;

    fs::remove(record_);
    const auto log_between = read_file(*log_).value_or("").size();
    const auto again = run_headless(launcher.string(), args, {{"TARV_ARGS_RECORD", wine_path(record_)}});
    ASSERT_EQ(again.failure, "");
    EXPECT_EQ(again.status, 0);
    for (int i = 0; i < 200 && !read_file(record_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(read_file(record_).has_value()) << "the overlay was not started again";
    EXPECT_FALSE(fs::exists(old)) << "the renamed launcher was not removed";
    EXPECT_TRUE(read_file(launcher) == newer);
    added = read_file(*log_).value_or("").substr(log_between);
    EXPECT_TRUE(
        std::regex_match(added, std::regex(R"(\d+ already current \(2\.0\.0\); manifest not signature-checked\n)")))
        << added;
}

// A build for another platform in the executable's place (or one an
// antivirus broke): Windows refuses to start it, and the launcher starts the
// previous build beside it instead of leaving the player without an overlay.
TEST_F(LauncherExe, StartsThePreviousBuildWhenTheCurrentOneWillNotStart) {
    install_old_release();
    // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
    // the E would become part of it.
    write_file(install_ / "tarv-overlay-poc.exe", std::string("\x7f"
                                                              "ELF for another platform"));
    write_file(install_ / "tarv-overlay-poc.previous.exe", old_exe_);
    const fs::path manifest = scratch_.path() / "current" / "stable.json";
    // The version equals the installed record, so no update is due. The test creates no x.exe, and
    // "00" is no full digest: the entry only has to be readable.
    write_file(manifest, R"({"schema": 1, "version": "1.0.0", "artifact_url": "x.exe", "sha256": "00"})");
    const auto log_before = read_file(*log_).value_or("").size();

    const auto run = run_headless((windows_bin_dir() / "tarv-launcher.exe").string(),
                                  {"--manifest", wine_path(manifest), "--install-dir", wine_path(install_)},
                                  {{"TARV_ARGS_RECORD", wine_path(record_)}});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.status, 0);
    std::optional<std::string> record;
    for (int i = 0; i < 200 && !(record = read_file(record_)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(record.has_value()) << "no overlay was started";
    // The first line proves which file was started: the previous build under its own name, with
    // the default argument.
    EXPECT_EQ(lines_of(*record),
              (std::vector<std::string>{wine_path(install_ / "tarv-overlay-poc.previous.exe"), "--overlay"}));
    const std::string added = read_file(*log_).value_or("").substr(log_before);
    // Two lines are expected, in this order: the update check that found nothing to do, then the
    // fallback with the reason why the current build failed to start.
    EXPECT_TRUE(
        std::regex_match(added, std::regex(R"(\d+ already current \(1\.0\.0\); manifest not signature-checked\n)"
                                           R"(\d+ started the previous build: start .*tarv-overlay-poc\.exe: .*\n)")))
        << added;
}

}  // namespace
}  // namespace tarv::wine_test
