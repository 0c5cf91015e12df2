// The launcher against the release host of tools/devservice over loopback:
// the real binary for what it can reach from its command line, the update
// step through the library where a test needs a short read time-out or its
// own CA.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/download/fetch.hpp"
#include "launcher/launcher.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/update_log.hpp"
#include "launcher/update.hpp"
#include "launcher/update_progress.hpp"
#include "launcher/update_text.hpp"
#include "launcher/download/sha256.hpp"
#include "launcher/release/rollout.hpp"
#include "process_support.hpp"
#include "signing_support.hpp"
#include "tools/devservice/dev_release_key.hpp"
#include "tests/service/devservice_harness.hpp"

namespace tarv::launcher {
namespace {

using testing::fake_overlay;
using testing::install_script;
using testing::log_messages;
using testing::ScratchDir;
using testing::wait_for;

const std::string RELEASES = "/api/overlay/releases";
const std::string OLD_RECORD = "{\n  \"version\": \"1.0.0\"\n}";
// What tarv-launcher, built here without release keys, adds to its lines.
const std::string UNSIGNED = "; manifest not signature-checked";

std::string manifest_url(const test::DevService& host) { return host.origin() + RELEASES + "/stable.json"; }
std::string artifact_url(const test::DevService& host) {
    return host.origin() + RELEASES + "/files/tarv-overlay-2.0.0";
}

// An install folder holding release 1.0.0, and where its overlay records.
struct Install {
    ScratchDir scratch;
    std::filesystem::path dir = scratch.path() / "install";
    std::filesystem::path local = scratch.path() / "local";
    std::filesystem::path record = scratch.path() / "started";
    std::string old_exe = fake_overlay("old", record);
    std::string new_exe = fake_overlay("new", record);

    Install() {
        install_script(dir / overlay_executable_name(), old_exe);
        testing::write_file(dir / VERSION_FILE, OLD_RECORD);
    }
    std::vector<std::string> env() const { return {"PATH=/usr/bin:/bin", "LOCALAPPDATA=" + local.string()}; }
    std::vector<std::string> log() const { return log_messages(local / "Korvex" / "Overlay" / LOG_FILE); }

    // Nothing of the release arrived: the old files as they were, no backup.
    void expect_untouched() const {
        EXPECT_EQ(testing::read_file(dir / overlay_executable_name()), old_exe);
        EXPECT_EQ(testing::read_file(dir / VERSION_FILE), OLD_RECORD);
        EXPECT_FALSE(std::filesystem::exists(dir / backup_executable_name()));
    }
    void expect_installed() const {
        EXPECT_EQ(testing::read_file(dir / overlay_executable_name()), new_exe);
        EXPECT_EQ(testing::read_file(dir / backup_executable_name()), old_exe);
        EXPECT_EQ(testing::read_file(dir / VERSION_FILE), testing::installed_record("2.0.0", new_exe));
    }
};

// {n} and {n+1} in an expected line: the length of the artifact, and one more.
std::string with_size(std::string message, const std::string& exe) {
    const auto n = exe.size();
    for (const auto& [mark, value] : {std::pair{"{n+1}", n + 1}, std::pair{"{n}", n}}) {
        if (const auto at = message.find(mark); at != std::string::npos) {
            message.replace(at, std::string_view(mark).size(), std::to_string(value));
        }
    }
    return message;
}

// The line of a full download of the install's new build.
std::string full_line(const Install& install) {
    return fmt::format("installed 2.0.0 (full, {} bytes)", install.new_exe.size());
}

// Publishes release 2.0.0 with `exe` as its artifact and clears the faults.
void publish(const test::DevService& host, const std::string& exe) {
    ASSERT_TRUE(
        host.control("release?version=2.0.0&size=computed&sha256=computed&artifact_url=&signature=valid"
                     "&key=primary&platform=linux-x86_64&channel=stable&expires=future",
                     exe));
    ASSERT_TRUE(host.control("release-fault?route=manifest&mode=none"));
    ASSERT_TRUE(host.control("release-fault?route=signature&mode=none"));
    ASSERT_TRUE(host.control("release-fault?route=artifact&mode=none"));
}

class ReleaseHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { host_ = test::DevService::start().release(); }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(host_, nullptr) << "tarv-devservice did not start"; }

    // Publishes the install's new build with `release` settings changed and
    // the `fault` query (each when not empty) in force.
    static void publish_case(const Install& install, const std::string& release, const std::string& fault) {
        publish(*host_, install.new_exe);
        if (!release.empty()) {
            ASSERT_TRUE(host_->control("release?" + release));
        }
        if (!fault.empty()) {
            ASSERT_TRUE(host_->control("release-fault?" + fault));
        }
    }

    static test::DevService* host_;
};
test::DevService* ReleaseHost::host_ = nullptr;

TEST_F(ReleaseHost, LauncherBinaryOutcomes) {
    const std::string skipped = "update skipped: ";
    const std::string other_host = fmt::format("http://127.0.0.1:{}", host_->port());
    const struct {
        const char* name;
        std::string release;  // settings that differ from the published release
        std::string fault;    // a release-fault query, or empty
        // The one log line (a prefix when `prefix_only`); {n} is the
        // artifact's length.
        std::string message;
        bool installed;
        bool prefix_only = false;
    } cases[] = {
        {"update", "", "", "installed 2.0.0 (full, {n} bytes)", true},
        {"redirect on the same host", "", "route=artifact&mode=redirect&times=1&location=" + RELEASES + "/files/again",
         "installed 2.0.0 (full, {n} bytes)", true},
        {"manifest 404", "", "route=manifest&mode=status&status=404",
         fmt::format("{0}download {1}: {1}: status code 404", skipped, manifest_url(*host_)), false},
        {"artifact 404", "", "route=artifact&mode=status&status=404",
         fmt::format("{0}download {1}: {1}: status code 404", skipped, artifact_url(*host_)), false},
        {"wrong digest", "sha256=wrong", "",
         skipped + "download checksum did not match the release manifest: expected ", false, true},
        {"wrong size", "size=wrong", "", skipped + "download size mismatch: expected {n+1}, received {n}", false},
        // The first byte past the manifest's size ends the transfer.
        {"endless artifact", "", "route=artifact&mode=endless",
         skipped + "download size mismatch: expected {n}, received more", false},
        // A plain-HTTP start stays where it began.
        {"redirect to another host", "", "route=artifact&mode=redirect&location=" + other_host + RELEASES + "/files/x",
         fmt::format("{}download {}: refused redirect", skipped, artifact_url(*host_)), false, true},
        {"redirect loop", "", "route=manifest&mode=redirect&location=" + RELEASES + "/stable.json",
         fmt::format("{}download {}: too many redirects", skipped, manifest_url(*host_)), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        ASSERT_NO_FATAL_FAILURE(publish_case(install, c.release, c.fault));
        const auto run = testing::run_launcher(
            {"--manifest", manifest_url(*host_), "--install-dir", install.dir.string()}, install.env());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(wait_for(install.record), c.installed ? "new\n--overlay\n" : "old\n--overlay\n");
        const std::string message = with_size(c.message, install.new_exe);
        const auto log = install.log();
        ASSERT_EQ(log.size(), 1u);
        if (c.prefix_only) {
            EXPECT_TRUE(log[0].starts_with(message)) << log[0];
        } else {
            EXPECT_EQ(log[0], message + UNSIGNED);
        }
        if (c.installed) {
            install.expect_installed();
        } else {
            install.expect_untouched();
        }
        EXPECT_FALSE(std::filesystem::exists(install.dir / LOCK_FILE));
    }
}

// Every request names the installed version and the channel after the
// product token, the first run of a new install the default version.
TEST_F(ReleaseHost, TheUserAgentNamesTheInstalledVersionAndChannel) {
    for (const auto& [record, agent] : {std::pair{true, "TarvLauncher/0.1.0 (1.0.0; stable)"},
                                        std::pair{false, "TarvLauncher/0.1.0 (0.1.0; stable)"}}) {
        SCOPED_TRACE(agent);
        Install install;
        if (!record) std::filesystem::remove(install.dir / VERSION_FILE);
        ASSERT_NO_FATAL_FAILURE(publish(*host_, install.new_exe));
        ASSERT_TRUE(host_->control("reset"));
        const auto run = testing::run_launcher(
            {"--manifest", manifest_url(*host_), "--install-dir", install.dir.string()}, install.env());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(wait_for(install.record), "new\n--overlay\n");
        const std::vector<std::string> expected{RELEASES + "/stable.json " + agent,
                                                RELEASES + "/files/tarv-overlay-2.0.0 " + agent};
        EXPECT_EQ(host_->agents(), expected);
    }
}

// The stand-in host answers a resuming client as HTTP asks (206 with the
// rest, 416 past the end) and, with the fault, as a host that ignores Range.
TEST_F(ReleaseHost, TheHostAnswersRangeRequests) {
    const std::string exe = "0123456789abcdefghij";
    publish(*host_, exe);
    const struct {
        const char* name;
        std::string range;  // empty: none sent
        std::string fault;
        int status;
        std::string body;
        std::string content_range;
    } cases[] = {
        {"whole", "", "", 200, exe, ""},
        {"the rest", "bytes=5-", "", 206, exe.substr(5), "bytes 5-19/20"},
        {"the last byte", "bytes=19-", "", 206, "j", "bytes 19-19/20"},
        {"past the end", "bytes=20-", "", 416, "", "bytes */20"},
        {"a host that ignores Range", "bytes=5-", "route=artifact&mode=ignore-range&times=1", 200, exe, ""},
    };
    httplib::Client client("localhost", host_->port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.empty()) {
            ASSERT_TRUE(host_->control("release-fault?" + c.fault));
        }
        httplib::Headers headers;
        if (!c.range.empty()) headers.emplace("Range", c.range);
        const auto res = client.Get((RELEASES + "/files/tarv-overlay-2.0.0").c_str(), headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range);
    }
}

// The launcher's peak resident size in KiB, by GNU time, for one run.
std::optional<long> peak_rss_kib(const Install& install, const std::string& manifest) {
    const auto figure = install.scratch.path() / "peak-rss";
    const auto run = testing::run_program("/usr/bin/time",
                                          {"-f", "%M", "-o", figure.string(), testing::bin_path("tarv-launcher"),
                                           "--manifest", manifest, "--install-dir", install.dir.string()},
                                          install.env());
    if (run.status != 0) return std::nullopt;
    const auto text = testing::read_file(figure);
    if (!text) return std::nullopt;
    return std::stol(*text);
}

// A host that refuses with a page as large as the artifact limit costs the
// launcher no more memory than a normal install does: only the start of a
// refused answer is kept.
TEST_F(ReleaseHost, AHugeErrorPageIsNotHeldInMemory) {
    Install normal;
    ASSERT_NO_FATAL_FAILURE(publish_case(normal, "", ""));
    const auto installed = peak_rss_kib(normal, manifest_url(*host_));
    ASSERT_TRUE(installed);
    normal.expect_installed();

    Install refused;
    ASSERT_NO_FATAL_FAILURE(
        publish_case(refused, "", fmt::format("route=artifact&mode=status&status=404&bytes={}", ARTIFACT_LIMIT)));
    const auto refusing = peak_rss_kib(refused, manifest_url(*host_));
    ASSERT_TRUE(refusing);
    EXPECT_EQ(wait_for(refused.record), "old\n--overlay\n");
    EXPECT_EQ(refused.log(),
              (std::vector<std::string>{
                  fmt::format("update skipped: download {0}: {0}: status code 404", artifact_url(*host_)) + UNSIGNED}));
    refused.expect_untouched();
    std::cout << "peak RSS: normal install " << *installed << " KiB, 150 MiB error page " << *refusing << " KiB\n";
    // A few MiB of slack for the allocator; the page alone is 150 MiB.
    EXPECT_LT(*refusing, *installed + 8 * 1024);
}

// A launcher built with the release host's two keys installs only what one
// of them signed for this platform, this channel and not yet expired, and
// never goes back; every other case skips the update in one line and starts
// the installed overlay.
TEST_F(ReleaseHost, LauncherWithKeysInstallsBoundSignedNewerReleasesOnly) {
    const std::string skipped = "update skipped: release manifest signature: ";
    const std::string signature = manifest_url(*host_) + ".minisig";
    enum Record { Kept, Lost, Damaged };
    const struct {
        const char* name;
        std::string release;
        std::string fault;
        std::string message;  // a prefix when it ends in "…"
        bool installed;
        Record record = Kept;
    } cases[] = {
        {"signed", "", "", "installed 2.0.0 (full, {n} bytes)", true},
        {"signed by the backup key", "key=backup", "", "installed 2.0.0 (full, {n} bytes)", true},
        {"signed by an unknown key", "key=unknown", "", skipped + "signed with key …", false},
        {"signed over other bytes", "signature=wrong", "", skipped + "the signature does not match the manifest",
         false},
        {"unsigned", "signature=absent", "", fmt::format("{0}download {1}: {1}: status code 404", skipped, signature),
         false},
        {"signature endless", "", "route=signature&mode=endless", skipped + "download exceeded the 4096-byte limit",
         false},
        {"other platform", "platform=windows-x86_64", "",
         "update skipped: release manifest is for platform windows-x86_64, not linux-x86_64", false},
        {"other channel", "channel=beta", "", "update skipped: release manifest is for channel beta, not stable",
         false},
        {"expired", "expires=expired", "", "update skipped: release manifest expired at …", false},
        {"unbound", "platform=absent", "", "update skipped: release manifest names no `platform`", false},
        {"older, with version.json", "version=0.9.0", "", "already current (1.0.0)", false},
        {"older, version.json lost", "version=0.9.0", "", "already current (1.0.0)", false, Lost},
        {"older, version.json damaged", "version=0.9.0", "", "already current (1.0.0)", false, Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        ASSERT_NO_FATAL_FAILURE(publish_case(install, c.release, c.fault));
        if (c.record != Kept) {
            // An earlier run found 1.0.0 installed and kept that as the floor.
            const auto first = testing::run_program(
                testing::bin_path("tarv-launcher-devkey"),
                {"--manifest", manifest_url(*host_), "--install-dir", install.dir.string(), "--no-launch"},
                install.env());
            ASSERT_EQ(first.status, 0);
            std::filesystem::remove(install.local / "Korvex" / "Overlay" / LOG_FILE);
            if (c.record == Lost) {
                std::filesystem::remove(install.dir / VERSION_FILE);
            } else {
                testing::write_file(install.dir / VERSION_FILE, "{\"version\": ");
            }
        }
        const auto run = testing::run_program(
            testing::bin_path("tarv-launcher-devkey"),
            {"--manifest", manifest_url(*host_), "--install-dir", install.dir.string()}, install.env());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(wait_for(install.record), c.installed ? "new\n--overlay\n" : "old\n--overlay\n");
        const auto log = install.log();
        ASSERT_EQ(log.size(), 1u);
        const std::string message = with_size(c.message, install.new_exe);
        if (message.ends_with("…")) {
            EXPECT_TRUE(log[0].starts_with(message.substr(0, message.size() - std::string_view("…").size()))) << log[0];
        } else {
            EXPECT_EQ(log[0], message);
        }
        // A lost or damaged record is repaired from the floor.
        if (c.installed) {
            install.expect_installed();
        } else {
            install.expect_untouched();
        }
    }
}

// A leaked key in use signs 999.0.0; the operator rotates to the backup key.
// The first backup-signed release retires the key in use for that install,
// whichever came first, and deleting one record of it does not undo that.
TEST_F(ReleaseHost, BackupKeyRetiresTheKeyInUseForGood) {
    const std::string retired = "update skipped: release manifest signature: signed with key ";
    enum Then { Nothing, DeleteOneRecord, DeleteTheOtherRecord };
    struct Step {
        std::string release;
        std::string message;  // a prefix when it ends in "…"
        bool new_build;       // the new build is in place afterwards
        Then then = Nothing;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"leaked key first, then the backup",
         {{"version=999.0.0&key=primary", "installed 999.0.0 (full, {n} bytes)", true},
          {"version=2.0.0&key=backup", "installed 2.0.0 (full, {n} bytes)", true, DeleteOneRecord},
          {"version=1000.0.0&key=primary", retired + "…", true, DeleteTheOtherRecord},
          {"version=1000.0.0&key=primary", retired + "…", true},
          {"version=2.0.0&key=backup", "already current (2.0.0)", true}}},
        {"backup first, then the leaked key",
         {{"version=2.0.0&key=backup", "installed 2.0.0 (full, {n} bytes)", true},
          {"version=999.0.0&key=primary", retired + "…", true},
          {"version=2.1.0&key=backup", "installed 2.1.0 (full, {n} bytes)", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.release);
            ASSERT_NO_FATAL_FAILURE(publish_case(install, step.release, ""));
            const auto run = testing::run_program(
                testing::bin_path("tarv-launcher-devkey"),
                {"--manifest", manifest_url(*host_), "--install-dir", install.dir.string(), "--no-launch"},
                install.env());
            ASSERT_EQ(run.status, 0);
            const auto log = install.log();
            ASSERT_FALSE(log.empty());
            const std::string message = with_size(step.message, install.new_exe);
            if (message.ends_with("…")) {
                EXPECT_TRUE(log.back().starts_with(message.substr(0, message.size() - std::string_view("…").size())))
                    << log.back();
                EXPECT_TRUE(log.back().ends_with(", which this install retired")) << log.back();
            } else {
                EXPECT_EQ(log.back(), message);
            }
            EXPECT_EQ(testing::read_file(install.dir / overlay_executable_name()), install.new_exe);
            if (step.then == DeleteOneRecord) std::filesystem::remove(install.dir / RETIRED_KEYS_FILE);
            if (step.then == DeleteTheOtherRecord) {
                ASSERT_TRUE(std::filesystem::exists(install.dir / RETIRED_KEYS_FILE)) << "repaired from its copy";
                std::filesystem::remove(install.dir / RETIRED_KEYS_COPY_FILE);
            }
        }
    }
}

// The launcher built without keys (a development build, or one made with
// OVERLAY_ALLOW_UNSIGNED_UPDATES) installs an unsigned release and says on
// its line that it checked no signature.
TEST_F(ReleaseHost, LauncherWithoutKeysSaysSo) {
    Install install;
    ASSERT_NO_FATAL_FAILURE(publish_case(install, "signature=absent", ""));
    const auto run = testing::run_launcher({"--manifest", manifest_url(*host_), "--install-dir", install.dir.string()},
                                           install.env());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(wait_for(install.record), "new\n--overlay\n");
    EXPECT_EQ(install.log(), std::vector<std::string>{full_line(install) + UNSIGNED});
    install.expect_installed();
}

// Stops the launcher at every change it makes to the disk, then runs the real
// one: the overlay is always there or put back, and the update completes.
TEST_F(ReleaseHost, CrashAtEveryStepThenTheNextRunCompletes) {
    const std::string older_exe = "#!/bin/sh\nexit 3\n";
    int crashes = 0;
    for (int n = 1; n <= 40; ++n) {
        SCOPED_TRACE(fmt::format("killed at change {}", n));
        Install install;
        // A backup from an earlier install, so its removal is a step too.
        install_script(install.dir / backup_executable_name(), older_exe);
        publish(*host_, install.new_exe);
        const auto crashed = testing::run_program(testing::bin_path("tarv-launcher-crashing"),
                                                  {std::to_string(n), "--manifest", manifest_url(*host_),
                                                   "--install-dir", install.dir.string(), "--no-launch"},
                                                  install.env());
        if (crashed.signal == 0) {
            // Fewer changes than n: the whole run went through.
            EXPECT_EQ(crashed.status, 0);
            install.expect_installed();
            break;
        }
        ASSERT_EQ(crashed.signal, SIGKILL);
        ++crashes;

        const auto exe = install.dir / overlay_executable_name();
        const auto backup = install.dir / backup_executable_name();
        EXPECT_TRUE(std::filesystem::exists(exe) || std::filesystem::exists(backup));
        // With the new executable in place but not yet recorded, the next run
        // installs the release again and keeps that one as the backup.
        const bool new_in_place = testing::read_file(exe) == install.new_exe;
        // A killed launcher's lock file may stay; the system dropped its lock,
        // so the next launcher takes it over.

        // A run whose update fails still finds an overlay to start.
        ASSERT_TRUE(host_->control("release-fault?route=manifest&mode=status&status=404&times=1"));
        const auto failed = testing::run_launcher(
            {"--manifest", manifest_url(*host_), "--install-dir", install.dir.string()}, install.env());
        EXPECT_EQ(failed.status, 0);
        EXPECT_EQ(failed.err, "");
        EXPECT_EQ(wait_for(install.record), new_in_place ? "new\n--overlay\n" : "old\n--overlay\n");
        std::filesystem::remove(install.record);

        const auto run = testing::run_launcher(
            {"--manifest", manifest_url(*host_), "--install-dir", install.dir.string()}, install.env());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(wait_for(install.record), "new\n--overlay\n");
        const auto log = install.log();
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(log.back() == full_line(install) + UNSIGNED || log.back() == "already current (2.0.0)" + UNSIGNED)
            << log.back();
        EXPECT_EQ(testing::read_file(exe), install.new_exe);
        EXPECT_EQ(testing::read_file(install.dir / VERSION_FILE), testing::installed_record("2.0.0", install.new_exe));
        // An install stopped between the executable's move and the record's
        // is finished, not redone: the previous build stays the backup.
        EXPECT_EQ(testing::read_file(backup), install.old_exe);
        EXPECT_TRUE(std::filesystem::is_empty(install.dir / STAGING_DIR));
        EXPECT_FALSE(std::filesystem::exists(install.dir / LOCK_FILE));
    }
    // Log folder, lock, staging folder, two writes, mode, backup removal, two
    // renames, record rename, log line.
    EXPECT_GE(crashes, 11);
}

TEST_F(ReleaseHost, TwentyLaunchersAtOnceUpdateOnce) {
    constexpr int LAUNCHERS = 20;
    Install install;
    publish(*host_, install.new_exe);
    // Holds the winner in its download while the others arrive.
    ASSERT_TRUE(host_->control("release-fault?route=artifact&mode=stall&ms=2000"));
    ASSERT_TRUE(host_->control("reset"));

    std::vector<std::unique_ptr<test::ChildProcess>> running;
    for (int i = 0; i < LAUNCHERS; ++i) {
        // Without an overlay start: twenty stand-ins would race on one record.
        running.push_back(testing::start_program(
            testing::bin_path("tarv-launcher"),
            {"--manifest", manifest_url(*host_), "--install-dir", install.dir.string(), "--no-launch"}, install.env()));
    }
    for (const auto& child : running) {
        const auto run = testing::finish(*child);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
    }

    const auto log = install.log();
    EXPECT_EQ(log.size(), static_cast<std::size_t>(LAUNCHERS));
    EXPECT_EQ(std::ranges::count(log, full_line(install) + UNSIGNED), 1);
    EXPECT_EQ(std::ranges::count(log, std::string(LOCK_BUSY_MESSAGE)), LAUNCHERS - 1);
    install.expect_installed();
    EXPECT_TRUE(std::filesystem::is_empty(install.dir / STAGING_DIR));
    EXPECT_FALSE(std::filesystem::exists(install.dir / LOCK_FILE));
    const auto requests = host_->log();
    EXPECT_EQ(std::ranges::count(requests, "GET " + RELEASES + "/files/tarv-overlay-2.0.0"), 1);
}

// A release folder as the release tool lays it out, its compressed download
// and patch made by the zstd tool itself, signed with the development key.
struct ReleaseFolder {
    std::filesystem::path dir;
    std::string compressed;
    std::string patch;

    static std::optional<ReleaseFolder> write(const std::filesystem::path& dir, const Install& install) {
        ReleaseFolder f{dir, {}, {}};
        const auto release = dir / "2.0.0";
        std::filesystem::create_directories(release / "patches");
        const auto exe = release / overlay_executable_name();
        const auto base = dir.parent_path() / "base";
        testing::write_file(exe, install.new_exe);
        testing::write_file(base, install.old_exe);
        const auto zst = release / (overlay_executable_name() + ".zst");
        const auto patch = release / "patches" / "from-1.0.0.zst";
        for (const auto& args : {std::vector<std::string>{"-q", "-19", "--long=27", exe.string(), "-o", zst.string()},
                                 std::vector<std::string>{"-q", "-19", "--long=27", "--patch-from=" + base.string(),
                                                          exe.string(), "-o", patch.string()}}) {
            if (testing::run_program("/usr/bin/zstd", args, {"PATH=/usr/bin:/bin"}).status != 0) return std::nullopt;
        }
        f.compressed = testing::read_file(zst).value_or("");
        f.patch = testing::read_file(patch).value_or("");
        // A week ahead, midnight: within the lifetime a launcher accepts.
        const std::chrono::year_month_day week{
            std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now() + std::chrono::days(7))};
        const std::string manifest = fmt::format(
            R"({{"schema": 1, "version": "2.0.0", "platform": "linux-x86_64", "channel": "stable",)"
            R"( "expires": "{8:04}-{9:02}-{10:02}T00:00:00Z", "artifact_url": "2.0.0/{0}", "size": {1}, "sha256": "{2}",)"
            R"( "compressed": {{"format": "zstd", "url": "2.0.0/{0}.zst", "size": {3}, "sha256": "{4}"}},)"
            R"( "patches": [{{"format": "zstd-patch", "base_sha256": "{5}", "url": "2.0.0/patches/from-1.0.0.zst",)"
            R"( "size": {6}, "sha256": "{7}"}}]}})",
            overlay_executable_name(), install.new_exe.size(), *sha256_hex(install.new_exe), f.compressed.size(),
            *sha256_hex(f.compressed), *sha256_hex(install.old_exe), f.patch.size(), *sha256_hex(f.patch),
            static_cast<int>(week.year()), static_cast<unsigned>(week.month()), static_cast<unsigned>(week.day()));
        testing::write_file(dir / "stable.json", manifest);
        testing::write_file(dir / "stable.json.minisig", testing::TestSigner::development().sign(manifest));
        return f;
    }
};

// The launcher with the release host's keys against a release folder served
// as it is: the patch when it works, else the compressed download, else the
// executable, with a line for each route that fell through.
// A full release 2.0.0 naming a staged 3.0.0, as manifest files: the
// install's bucket decides, and an install outside the share says so and
// takes the full release.
TEST(StagedRelease, TheBucketDecidesAndTheRestTakeTheFullRelease) {
    const std::string id(32, '7');
    const auto bucket = rollout_bucket(id, *parse_version("3.0.0"));
    const std::string not_offered = "3.0.0 not yet offered to this install (staged at {s} %)";
    const struct {
        const char* name;
        std::uint32_t share;
        const char* installed;
        std::vector<std::string> lines;  // {s}: the share; {n}: the size of the build taken
        const char* taken;               // the version then installed
    } cases[] = {
        {"inside the share", bucket + 1, "1.0.0", {"installed 3.0.0 (full, {n} bytes)"}, "3.0.0"},
        {"outside the share", bucket, "1.0.0", {not_offered, "installed 2.0.0 (full, {n} bytes)"}, "2.0.0"},
        {"halted", 0, "2.0.0", {not_offered, "already current (2.0.0)"}, "2.0.0"},
        {"halted, already on it", 0, "3.0.0", {"already current (3.0.0)"}, "3.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        const std::string staged_exe = fake_overlay("staged", install.record);
        const auto releases = install.scratch.path() / "releases";
        testing::write_file(releases / "2.0.0" / overlay_executable_name(), install.new_exe);
        testing::write_file(releases / "3.0.0" / overlay_executable_name(), staged_exe);
        const auto manifest = [](std::string_view version, const std::string& exe, std::string_view extra) {
            return fmt::format(R"({{"schema": 1, "version": "{0}", "platform": "linux-x86_64", "channel": "stable",
                "artifact_url": "{0}/{1}", "size": {2}, "sha256": "{3}"{4}}})",
                               version, overlay_executable_name(), exe.size(), *sha256_hex(exe), extra);
        };
        testing::write_file(releases / "stable.json",
                            manifest("2.0.0", install.new_exe, R"(, "staged": {"url": "stable-staged.json"})"));
        testing::write_file(releases / "stable-staged.json",
                            manifest("3.0.0", staged_exe, fmt::format(R"(, "rollout": {})", c.share)));
        testing::write_file(install.dir / "install-id", id);
        testing::write_file(install.dir / VERSION_FILE, fmt::format("{{\"version\": \"{}\"}}", c.installed));
        if (std::string_view(c.installed) == "3.0.0") {
            install_script(install.dir / overlay_executable_name(), staged_exe);
        } else if (std::string_view(c.installed) == "2.0.0") {
            install_script(install.dir / overlay_executable_name(), install.new_exe);
        }
        const auto run = testing::run_launcher(
            {"--manifest", (releases / "stable.json").string(), "--install-dir", install.dir.string()}, install.env());
        EXPECT_EQ(run.status, 0);
        const std::string taken = std::string_view(c.taken) == "3.0.0" ? staged_exe : install.new_exe;
        std::vector<std::string> expected;
        for (const auto& line : c.lines) {
            std::string text = fmt::format(fmt::runtime(line), fmt::arg("s", c.share), fmt::arg("n", taken.size()));
            expected.push_back(text.starts_with("3.0.0 not") ? text : text + UNSIGNED);
        }
        EXPECT_EQ(install.log(), expected);
        EXPECT_EQ(testing::read_file(install.dir / overlay_executable_name()), taken);
        // The id stays the one the install had.
        EXPECT_EQ(testing::read_file(install.dir / "install-id"), id);
    }
}

TEST(ReleaseFolderHost, RoutesAndTheirFallThroughs) {
    // Both builds share most of their bytes, as two builds of the overlay do.
    std::string shared;
    for (int i = 0; shared.size() < 200'000; ++i) shared += fmt::format("# line {} {:x}\n", i, i * 2654435761u);
    const std::string patch_url = "/2.0.0/patches/from-1.0.0.zst";
    const struct {
        const char* name;
        std::vector<std::string> faults;
        std::vector<std::string> lines;  // {p}, {z}, {n}: the sizes; a line ending in "…" is a prefix
    } cases[] = {
        {"patch", {}, {"installed 2.0.0 (patch from 1.0.0, {p} bytes)"}},
        {"patch 404",
         {"route=patch&mode=status&status=404"},
         {"patch skipped: download {o}" + patch_url + ": {o}" + patch_url + ": status code 404",
          "installed 2.0.0 (compressed, {z} bytes)"}},
        {"patch damaged", {"route=patch&mode=damage"}, {"patch skipped: …", "installed 2.0.0 (compressed, {z} bytes)"}},
        {"patch damaged, compressed cut short",
         {"route=patch&mode=damage", "route=compressed&mode=truncate"},
         {"patch skipped: …",
          "compressed download skipped: compressed download size mismatch: expected {z}, received {z/2}",
          "installed 2.0.0 (full, {n} bytes)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        install.old_exe += shared;
        install.new_exe += shared;
        install_script(install.dir / overlay_executable_name(), install.old_exe);
        const auto folder = ReleaseFolder::write(install.scratch.path() / "releases", install);
        ASSERT_TRUE(folder) << "zstd could not make the release's files";
        ASSERT_LT(folder->patch.size() * 10, folder->compressed.size());
        const auto host = test::DevService::start({"--release-dir", folder->dir.string()});
        ASSERT_NE(host, nullptr);
        for (const auto& fault : c.faults) ASSERT_TRUE(host->control("release-fault?" + fault));

        const auto run = testing::run_program(
            testing::bin_path("tarv-launcher-devkey"),
            {"--manifest", manifest_url(*host), "--install-dir", install.dir.string(), "--no-launch"}, install.env());
        EXPECT_EQ(run.status, 0);
        const auto log = install.log();
        ASSERT_EQ(log.size(), c.lines.size()) << fmt::format("{}", fmt::join(log, "\n"));
        for (std::size_t i = 0; i < log.size(); ++i) {
            std::string line = c.lines[i];
            for (const auto& [mark, value] :
                 {std::pair<std::string, std::string>{"{p}", std::to_string(folder->patch.size())},
                  {"{z/2}", std::to_string(folder->compressed.size() / 2)},
                  {"{z}", std::to_string(folder->compressed.size())},
                  {"{n}", std::to_string(install.new_exe.size())},
                  {"{o}", host->origin() + RELEASES}}) {
                for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark))
                    line.replace(at, mark.size(), value);
            }
            if (line.ends_with("…")) {
                EXPECT_TRUE(log[i].starts_with(line.substr(0, line.size() - std::string_view("…").size()))) << log[i];
            } else {
                EXPECT_EQ(log[i], line);
            }
        }
        install.expect_installed();
    }
}

// The folder's files and nothing else: no way out of it, no folders.
TEST(ReleaseFolderHost, ServesFilesInsideTheFolderOnly) {
    ScratchDir scratch;
    const auto dir = scratch.path() / "releases";
    std::filesystem::create_directories(dir / "2.0.0");
    testing::write_file(dir / "stable.json", "{}");
    testing::write_file(dir / "2.0.0" / "a.zst", "zst");
    testing::write_file(scratch.path() / "secret", "outside");
    std::filesystem::create_symlink(scratch.path() / "secret", dir / "2.0.0" / "link");
    const auto host = test::DevService::start({"--release-dir", dir.string()});
    ASSERT_NE(host, nullptr);
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {"/stable.json", 200},
        {"/2.0.0/a.zst", 200},
        {"/2.0.0", 404},
        {"/2.0.0/", 404},
        {"/missing", 404},
        // A client squashes "/../" itself; encoded, it reaches the host.
        {"/2.0.0/%2e%2e/stable.json", 404},
        {"/%2e%2e/secret", 404},
        {"/2.0.0/%2e%2e/%2e%2e/secret", 404},
        {"/%2fetc%2fpasswd", 404},
        {"//etc/passwd", 404},
        {"/2.0.0%5c..%5c..%5csecret", 404},
        {"/2.0.0/link", 404},
    };
    for (const auto& c : cases) {
        const auto got = host->request("GET", RELEASES + c.path);
        EXPECT_EQ(got.status, c.status) << c.path;
        EXPECT_EQ(got.body.find("outside"), std::string::npos) << c.path;
    }
    EXPECT_EQ(host->request("GET", RELEASES + "/2.0.0/a.zst").body, "zst");
}

// The answers carry the lifetimes a cache in front of the release folder is
// to keep: a minute for manifests and signatures, which are replaced in place
// (the copies in a version folder too: a re-sign rewrites them); for good for
// every other file of a version folder; none on an error, nor on the
// generated host's artifact, which is republished under one name.
TEST_F(ReleaseHost, ManifestsAreShortLivedAndVersionedFilesImmutable) {
    const std::string short_lived = "public, max-age=60";
    const std::string immutable = "public, max-age=31536000, immutable";
    ScratchDir scratch;
    const auto dir = scratch.path() / "releases";
    const std::vector<std::string> files{"stable.json",
                                         "stable.json.minisig",
                                         "stable-staged.json",
                                         "stable-staged.json.minisig",
                                         "2.0.0/stable.json",
                                         "2.0.0/stable.json.minisig",
                                         "2.0.0/tarv-overlay-poc",
                                         "2.0.0/tarv-overlay-poc.zst",
                                         "2.0.0/patches/from-1.0.0.zst",
                                         "2.0.0/tarv-overlay-2.0.0-linux-x86_64.zip",
                                         "2.0.0-rc.1+7/tarv-overlay-setup-2.0.0-rc.1+7.exe",
                                         "linux-x86_64/2.0.0/tarv-overlay-poc",
                                         "linux-x86_64/stable.json",
                                         "notes.txt"};
    for (const auto& file : files) testing::write_file(dir / file, "bytes of " + file);
    const auto folder = test::DevService::start({"--release-dir", dir.string()});
    ASSERT_NE(folder, nullptr);
    publish(*host_, "generated build");
    const struct {
        bool generated;
        std::string path;
        std::string range;
        int status;
        std::string cache_control;
    } cases[] = {
        {false, "/stable.json", "", 200, short_lived},
        {false, "/stable.json.minisig", "", 200, short_lived},
        {false, "/stable-staged.json", "", 200, short_lived},
        {false, "/stable-staged.json.minisig", "", 200, short_lived},
        {false, "/2.0.0/stable.json", "", 200, short_lived},
        {false, "/2.0.0/stable.json.minisig", "", 200, short_lived},
        {false, "/linux-x86_64/stable.json", "", 200, short_lived},
        {false, "/2.0.0/tarv-overlay-poc", "", 200, immutable},
        {false, "/2.0.0/tarv-overlay-poc", "bytes=3-", 206, immutable},
        {false, "/2.0.0/tarv-overlay-poc.zst", "", 200, immutable},
        {false, "/2.0.0/patches/from-1.0.0.zst", "", 200, immutable},
        {false, "/2.0.0/tarv-overlay-2.0.0-linux-x86_64.zip", "", 200, immutable},
        {false, "/2.0.0-rc.1+7/tarv-overlay-setup-2.0.0-rc.1+7.exe", "", 200, immutable},
        {false, "/linux-x86_64/2.0.0/tarv-overlay-poc", "", 200, immutable},
        {false, "/notes.txt", "", 200, short_lived},
        {false, "/2.0.0/tarv-overlay-poc", "bytes=100000-", 416, ""},
        {false, "/2.0.0/missing", "", 404, ""},
        {true, "/stable.json", "", 200, short_lived},
        {true, "/stable.json.minisig", "", 200, short_lived},
        {true, "/files/tarv-overlay-2.0.0", "", 200, short_lived},
    };
    httplib::Client from_folder("localhost", folder->port());
    httplib::Client generated("localhost", host_->port());
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.generated ? "generated" : "folder", c.path, c.range));
        httplib::Headers headers;
        if (!c.range.empty()) headers.emplace("Range", c.range);
        const auto res = (c.generated ? generated : from_folder).Get((RELEASES + c.path).c_str(), headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Cache-Control"), c.cache_control);
    }
}

// A release folder's release `version` of `exe`, and its manifest and
// signature as it publishes them.
struct SignedRelease {
    std::string manifest;
    std::string signature;
};
SignedRelease put_release(const std::filesystem::path& releases, const std::string& version, const std::string& exe) {
    testing::write_file(releases / version / overlay_executable_name(), exe);
    const std::chrono::year_month_day week{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now() + std::chrono::days(7))};
    const std::string manifest = fmt::format(
        R"({{"schema": 1, "version": "{0}", "platform": "linux-x86_64", "channel": "stable",)"
        R"( "expires": "{4:04}-{5:02}-{6:02}T00:00:00Z", "artifact_url": "{0}/{1}", "size": {2}, "sha256": "{3}"}})",
        version, overlay_executable_name(), exe.size(), *sha256_hex(exe), static_cast<int>(week.year()),
        static_cast<unsigned>(week.month()), static_cast<unsigned>(week.day()));
    return {manifest, testing::TestSigner::development().sign(manifest)};
}

// A cache serves what it holds for up to the manifests' lifetime, whatever
// the launcher asks, and an edge may hand out a manifest with the other
// release's signature. An older signed manifest is only not newer, a
// mismatched pair is refused; neither changes anything on disk, and the next
// start that finds both halves of one release takes it.
TEST(ReleaseFolderHost, AStaleOrMismatchedManifestChangesNothing) {
    const std::string mismatch =
        "update skipped: release manifest signature: the signature does not match the manifest";
    const struct {
        const char* name;
        std::string manifest_of;   // the release whose manifest is served
        std::string signature_of;  // and whose signature
        std::string line;
    } cases[] = {
        {"an older signed manifest", "1.0.0", "1.0.0", "already current (1.1.0)"},
        {"the older manifest, the newer signature", "1.0.0", "1.1.0", mismatch},
        {"the installed release's manifest, the next one's signature", "1.1.0", "1.2.0", mismatch},
        {"the next release's manifest, the installed one's signature", "1.2.0", "1.1.0", mismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        const std::string installed_exe = fake_overlay("1.1.0", install.record);
        const auto releases = install.scratch.path() / "releases";
        std::map<std::string, SignedRelease> published{{"1.0.0", put_release(releases, "1.0.0", install.old_exe)},
                                                       {"1.1.0", put_release(releases, "1.1.0", installed_exe)},
                                                       {"1.2.0", put_release(releases, "1.2.0", install.new_exe)}};
        const auto serve = [&](const std::string& manifest_of, const std::string& signature_of) {
            testing::write_file(releases / "stable.json", published[manifest_of].manifest);
            testing::write_file(releases / "stable.json.minisig", published[signature_of].signature);
        };
        const auto host = test::DevService::start({"--release-dir", releases.string()});
        ASSERT_NE(host, nullptr);
        const auto start = [&] {
            const auto run = testing::run_program(
                testing::bin_path("tarv-launcher-devkey"),
                {"--manifest", manifest_url(*host), "--install-dir", install.dir.string(), "--no-launch"},
                install.env());
            EXPECT_EQ(run.status, 0);
            const auto log = install.log();
            return log.empty() ? std::string("(no log line)") : log.back();
        };

        serve("1.1.0", "1.1.0");
        ASSERT_EQ(start(), fmt::format("installed 1.1.0 (full, {} bytes)", installed_exe.size()));
        serve(c.manifest_of, c.signature_of);
        EXPECT_EQ(start(), c.line);
        EXPECT_EQ(testing::read_file(install.dir / overlay_executable_name()), installed_exe);
        EXPECT_EQ(testing::read_file(install.dir / backup_executable_name()), install.old_exe);
        EXPECT_EQ(testing::read_file(install.dir / VERSION_FILE), testing::installed_record("1.1.0", installed_exe));
        EXPECT_TRUE(std::filesystem::is_empty(install.dir / STAGING_DIR));

        serve("1.2.0", "1.2.0");
        EXPECT_EQ(start(), fmt::format("installed 1.2.0 (full, {} bytes)", install.new_exe.size()));
        EXPECT_EQ(testing::read_file(install.dir / overlay_executable_name()), install.new_exe);
    }
}

// The update step with fetcher settings and time limits a test chooses.
UpdateEnvironment environment_with(FetchSettings settings, UpdateTimes times = {}) {
    UpdateEnvironment env{real_file_system(),
                          [settings](std::string_view location, std::uint64_t limit, std::chrono::milliseconds budget) {
                              FetchSettings s = settings;
                              s.total_timeout = budget;
                              return fetch_bytes(real_file_system(), location, limit, s);
                          },
                          std::nullopt};
    env.fetch_into = [settings](std::string_view location, std::uint64_t limit, std::chrono::milliseconds budget,
                                const ChunkSink& sink, const Resume* resume) {
        FetchSettings s = settings;
        s.total_timeout = budget;
        return fetch_into(real_file_system(), location, limit, sink, s, resume);
    };
    env.times = times;
    return env;
}

LauncherOptions options_for(const std::string& manifest) {
    LauncherOptions options;
    options.manifest = manifest;
    return options;
}

TEST_F(ReleaseHost, StallMidBodyEndsWithAReadTimeOut) {
    Install install;
    publish(*host_, install.new_exe);
    // Well past the time-out below, which the HTTP client judges from the
    // transfer rate of the last few seconds: were it not applied, the body
    // would complete and the release would install.
    ASSERT_TRUE(host_->control("release-fault?route=artifact&mode=stall&ms=15000"));

    FetchSettings settings;
    settings.read_timeout = std::chrono::seconds(1);
    const auto outcome = run_update(options_for(manifest_url(*host_)), install.dir, environment_with(settings));
    const std::string line = describe_outcome(outcome);
    EXPECT_TRUE(line.starts_with("update skipped: read download: ")) << line;
    install.expect_untouched();
}

// The player's Skip ends a download whose host has gone silent, without
// waiting for a byte or a time-out: the fetcher asks about once a second.
TEST_F(ReleaseHost, SkipEndsAStalledDownloadAndInstallsNothing) {
    Install install;
    publish(*host_, install.new_exe);
    ASSERT_TRUE(host_->control("release-fault?route=artifact&mode=stall&ms=15000"));
    UpdateProgress progress;
    const auto env = real_update_environment(real_file_system(), {}, &progress);
    std::optional<UpdateOutcome> outcome;
    std::jthread worker([&] {
        outcome = run_update(options_for(manifest_url(*host_)), install.dir, env);
        progress.finish();
    });
    // Half the body arrives, then nothing.
    for (int i = 0; i < 500 && progress.snapshot().bytes == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(progress.snapshot().bytes, 0u);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(progress.request_skip());
    // Far short of the stall, so only the skip can have ended it.
    ASSERT_TRUE(progress.wait_finished_for(std::chrono::seconds(5)));
    std::cout << fmt::format(
        "the skip ended the download after {} ms\n",
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count());
    worker.join();
    EXPECT_EQ(describe_outcome(*outcome), "update skipped: skipped by the player");
    install.expect_untouched();
}

// What the launcher writes to its standard error when that is a terminal:
// the run on a pseudo-terminal of its own, to its end.
std::string stderr_on_a_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return "(forkpty failed)";
    if (pid == 0) {
        // The terminal is standard error alone; the output goes nowhere.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        std::vector<std::string> argv_text{testing::bin_path("tarv-launcher")};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text = env;
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// Linux has no window: a slow update's progress is one line on a terminal,
// rewritten in place, and nothing at all on a pipe or a file.
TEST_F(ReleaseHost, ASlowUpdateShowsItsProgressOnATerminalOnly) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        Install install;
        publish(*host_, install.new_exe);
        // Larger than a request body may be: by file.
        const auto artifact = install.scratch.path() / "artifact";
        testing::write_file(artifact, install.new_exe + std::string(400'000, '#'));
        ASSERT_TRUE(host_->control("release?file=" + artifact.string()));
        // About two seconds: 40 kB every 100 ms.
        ASSERT_TRUE(host_->control("release-fault?route=artifact&mode=drip&ms=100&bytes=40000"));
        const std::vector<std::string> args{"--manifest", manifest_url(*host_), "--install-dir", install.dir.string(),
                                            "--no-launch"};
        if (terminal) {
            const std::string out = stderr_on_a_terminal(args, install.env());
            EXPECT_TRUE(out.starts_with("\rgetting 2.0.0: ")) << out;
            EXPECT_NE(out.find(" of 0.4 MB"), std::string::npos) << out;
            EXPECT_TRUE(out.ends_with("\x1b[K\r\n")) << out;  // the terminal's own CR before the line feed
        } else {
            const auto run = testing::run_launcher(args, install.env());
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
        }
        ASSERT_FALSE(install.log().empty());
        EXPECT_TRUE(install.log().back().starts_with("installed 2.0.0 (full, ")) << install.log().back();
    }
}

// Slow retrieval: a host that keeps each transfer alive with a byte now and
// then is given up on when the update step's budget is spent, with that as
// the reason, and the installed overlay stays. The budget is set small here;
// the launcher's own is 90 s.
TEST_F(ReleaseHost, DripFedTransfersEndAtTheBudget) {
    UpdateTimes times;
    times.budget = std::chrono::milliseconds(1500);
    const std::string spent = "update skipped: update step not finished within its 1.5 s budget: ";
    const struct {
        const char* name;
        std::string fault;
        std::string message;  // the start of the outcome's line
    } cases[] = {
        {"drip-fed manifest", "route=manifest&mode=drip&ms=200&bytes=1", spent + "read download: "},
        {"drip-fed signature", "route=signature&mode=drip&ms=200&bytes=1", spent + "release manifest signature: "},
        {"drip-fed artifact", "route=artifact&mode=drip&ms=200&bytes=1", spent + "read download: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        ASSERT_NO_FATAL_FAILURE(publish_case(install, "", c.fault));
        auto env = environment_with({}, times);
        env.release_keys = {std::string(devservice::DEV_RELEASE_PUBLIC_KEY),
                            std::string(devservice::DEV_RELEASE_BACKUP_PUBLIC_KEY)};
        const auto line = describe_outcome(run_update(options_for(manifest_url(*host_)), install.dir, env));
        EXPECT_TRUE(line.starts_with(c.message)) << line;
        install.expect_untouched();
    }
}

// The budget is one for the whole step, not one per transfer: a host that
// drips every transfer, each well within the budget on its own, is given up
// on in the last one, when their sum reaches it.
TEST_F(ReleaseHost, OneBudgetForManifestSignatureAndArtifactTogether) {
    Install install;
    publish(*host_, install.new_exe);
    // Each transfer in 16 pieces, one every 100 ms: about 1.6 s apiece.
    const auto drip = [&](const char* route, std::size_t size) {
        return host_->control(fmt::format("release-fault?route={}&mode=drip&ms=100&bytes={}", route, size / 16 + 1));
    };
    const auto manifest = host_->request("GET", RELEASES + "/stable.json").body;
    const auto signature = host_->request("GET", RELEASES + "/stable.json.minisig").body;
    ASSERT_FALSE(manifest.empty());
    ASSERT_FALSE(signature.empty());
    ASSERT_TRUE(drip("manifest", manifest.size()));
    ASSERT_TRUE(drip("signature", signature.size()));
    ASSERT_TRUE(drip("artifact", install.new_exe.size()));

    UpdateTimes times;
    times.budget = std::chrono::seconds(4);
    auto env = environment_with({}, times);
    env.release_keys = {std::string(devservice::DEV_RELEASE_PUBLIC_KEY),
                        std::string(devservice::DEV_RELEASE_BACKUP_PUBLIC_KEY)};
    // The artifact's download begins only after the manifest and its
    // signature arrived whole and checked.
    std::optional<std::chrono::milliseconds> artifact_given;
    env.fetch_into = [&, real = env.fetch_into](std::string_view location, std::uint64_t limit,
                                                std::chrono::milliseconds budget, const ChunkSink& sink,
                                                const Resume* resume) {
        artifact_given = budget;
        return real(location, limit, budget, sink, resume);
    };
    const auto outcome = run_update(options_for(manifest_url(*host_)), install.dir, env);
    const auto line = describe_outcome(outcome);
    ASSERT_TRUE(artifact_given) << line;
    // What was left of the budget, not a budget of its own.
    EXPECT_LT(*artifact_given, std::chrono::milliseconds(4000 - 2500));
    EXPECT_TRUE(line.starts_with("update skipped: update step not finished within its 4 s budget: read download: "))
        << line;
    install.expect_untouched();
}

// The artifact's fetches of a run, and the bytes they brought.
struct CountedFetches {
    std::uint64_t bytes = 0;

    UpdateEnvironment environment(UpdateTimes times = {}) {
        auto env = environment_with({}, times);
        env.release_keys = {std::string(devservice::DEV_RELEASE_PUBLIC_KEY),
                            std::string(devservice::DEV_RELEASE_BACKUP_PUBLIC_KEY)};
        env.fetch_into = [this, real = env.fetch_into](std::string_view location, std::uint64_t limit,
                                                       std::chrono::milliseconds budget, const ChunkSink& sink,
                                                       const Resume* resume) {
            const ChunkSink counted = [&](std::string_view piece) {
                bytes += piece.size();
                return sink(piece);
            };
            return real(location, limit, budget, counted, resume);
        };
        return env;
    }
};

std::filesystem::path partial_path(const Install& install, std::string_view file) {
    return install.dir / STAGING_DIR / (*sha256_hex(file) + ".partial");
}

// A compressed or full download cut off half-way (the host closes the
// connection, or the update step's budget ends) keeps what came; the next
// start asks for the rest only and installs.
TEST(ReleaseFolderHost, ACutDownloadIsTakenUpWhereItEnded) {
    std::string shared;
    for (int i = 0; shared.size() < 200'000; ++i) shared += fmt::format("# line {} {:x}\n", i, i * 2654435761u);
    const struct {
        const char* name;
        bool compressed;
        std::vector<std::string> cut;   // the first run's faults
        std::vector<std::string> rest;  // the second's
        std::chrono::milliseconds budget;
        std::string cut_line;  // the first run's outcome, its start
    } cases[] = {
        {"compressed, connection closed",
         true,
         {"route=patch&mode=status&status=404", "route=compressed&mode=cut", "route=artifact&mode=status&status=404"},
         {"route=patch&mode=status&status=404"},
         UPDATE_BUDGET,
         "update skipped: download "},
        {"full, budget spent",
         false,
         {"route=patch&mode=status&status=404", "route=compressed&mode=status&status=404",
          "route=artifact&mode=stall&ms=5000"},
         {"route=patch&mode=status&status=404", "route=compressed&mode=status&status=404"},
         std::chrono::seconds(3),
         "update skipped: update step not finished within its 3 s budget: read download: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        install.old_exe += shared;
        install.new_exe += shared;
        install_script(install.dir / overlay_executable_name(), install.old_exe);
        const auto folder = ReleaseFolder::write(install.scratch.path() / "releases", install);
        ASSERT_TRUE(folder) << "zstd could not make the release's files";
        const auto host = test::DevService::start({"--release-dir", folder->dir.string()});
        ASSERT_NE(host, nullptr);
        const std::string& file = c.compressed ? folder->compressed : install.new_exe;
        const std::string target =
            RELEASES + "/2.0.0/" + overlay_executable_name() + (c.compressed ? ".zst" : std::string());

        for (const auto& fault : c.cut) ASSERT_TRUE(host->control("release-fault?" + fault));
        UpdateTimes times;
        times.budget = c.budget;
        CountedFetches first;
        const auto cut =
            describe_outcome(run_update(options_for(manifest_url(*host)), install.dir, first.environment(times)));
        EXPECT_TRUE(cut.starts_with(c.cut_line)) << cut;
        const auto kept = testing::read_file(partial_path(install, file));
        ASSERT_TRUE(kept);
        EXPECT_EQ(*kept, file.substr(0, file.size() / 2));

        for (const std::string route : {"patch", "compressed", "artifact"}) {
            ASSERT_TRUE(host->control("release-fault?route=" + route + "&mode=none"));
        }
        for (const auto& fault : c.rest) ASSERT_TRUE(host->control("release-fault?" + fault));
        ASSERT_TRUE(host->control("reset"));
        CountedFetches second;
        const auto done =
            describe_outcome(run_update(options_for(manifest_url(*host)), install.dir, second.environment()));
        EXPECT_EQ(done,
                  fmt::format("installed 2.0.0 ({}, {} bytes)", c.compressed ? "compressed" : "full", file.size()));
        EXPECT_EQ(std::ranges::count(host->log(), fmt::format("GET {} (Range: bytes={}-)", target, kept->size())), 1);
        EXPECT_EQ(second.bytes, file.size() - kept->size());
        install.expect_installed();
        EXPECT_TRUE(std::filesystem::is_empty(install.dir / STAGING_DIR));
    }
}

// What a start finds kept is used only where the host's answer fits it: a
// host that ignores Range or has no such range sends the whole file again; a
// Content-Range that does not continue the kept bytes is refused with
// nothing appended; a file kept for another digest is dropped.
TEST_F(ReleaseHost, AKeptDownloadIsTakenUpOnlyWhereTheAnswerFitsIt) {
    const struct {
        const char* name;
        std::string release;  // settings that differ from the published release
        std::string fault;
        bool other_digest;    // the kept file is another release's
        std::string outcome;  // {n}, {k}: the artifact's length, the kept bytes'
        int ranges;           // requests from the kept bytes' end
        bool whole_again = true;
    } cases[] = {
        // The Range goes to where the redirect points, too.
        {"a redirect", "", "route=artifact&mode=redirect&times=1&location=" + RELEASES + "/files/again", false,
         "installed", 2, false},
        {"a host that ignores Range", "", "route=artifact&mode=ignore-range&times=1", false, "installed", 1},
        {"416", "", "route=artifact&mode=status&status=416&times=1", false, "installed", 1},
        {"Content-Range of another length", "size=wrong", "", false,
         "update skipped: resume download at byte {k}: Content-Range \"bytes {k}-{n-1}/{n}\", not \"bytes "
         "{k}-{n}/{n+1}\"",
         1},
        {"another release's bytes", "", "", true, "installed", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        ASSERT_NO_FATAL_FAILURE(publish_case(install, c.release, c.fault));
        ASSERT_TRUE(host_->control("reset"));
        const std::size_t n = install.new_exe.size();
        const std::string head = install.new_exe.substr(0, n / 3);
        const auto kept = partial_path(install, c.other_digest ? install.old_exe : install.new_exe);
        std::filesystem::create_directories(kept.parent_path());
        testing::write_file(kept, head);

        CountedFetches fetches;
        const auto line =
            describe_outcome(run_update(options_for(manifest_url(*host_)), install.dir, fetches.environment()));
        std::string outcome = c.outcome;
        for (const auto& [mark, value] : {std::pair{"{n-1}", n - 1}, std::pair{"{n+1}", n + 1}, std::pair{"{n}", n},
                                          std::pair{"{k}", head.size()}}) {
            for (auto at = outcome.find(mark); at != std::string::npos; at = outcome.find(mark))
                outcome.replace(at, std::string_view(mark).size(), std::to_string(value));
        }
        const auto range = fmt::format(" (Range: bytes={}-)", head.size());
        EXPECT_EQ(std::ranges::count_if(host_->log(), [&](const std::string& r) { return r.ends_with(range); }),
                  c.ranges);
        if (c.outcome == "installed") {
            EXPECT_EQ(line, full_line(install));
            EXPECT_EQ(fetches.bytes, c.whole_again ? n : n - head.size());
            install.expect_installed();
            EXPECT_TRUE(std::filesystem::is_empty(install.dir / STAGING_DIR));
        } else {
            EXPECT_EQ(line, outcome);
            EXPECT_EQ(fetches.bytes, 0u);
            install.expect_untouched();
            EXPECT_EQ(testing::read_file(kept), head);
        }
    }
}

// The same host over HTTPS, with a certificate from a CA made for the test.
class HttpsReleaseHost : public ::testing::Test {
protected:
    void SetUp() override {
        certs_ = test::make_test_certificates(dir_.path());
        ASSERT_TRUE(certs_) << "openssl could not make the test certificates";
        host_ = test::DevService::start(
            {"--tls-cert", certs_->server_pem.string(), "--tls-key", certs_->server_key.string()}, certs_->ca_text);
        ASSERT_NE(host_, nullptr) << "tarv-devservice did not start with TLS";
    }

    test::ScratchDir dir_;
    std::optional<test::TestCertificates> certs_;
    std::unique_ptr<test::DevService> host_;
};

TEST_F(HttpsReleaseHost, TrustedCaRedirectsAndDowngrade) {
    const std::string by_address = fmt::format("https://127.0.0.1:{}", host_->port());
    const std::string plain = fmt::format("http://localhost:{}", host_->port());
    const struct {
        const char* name;
        bool hand_in_ca;
        std::string fault;
        std::string message;  // the outcome's line, or its prefix for client texts
        bool installed;
    } cases[] = {
        {"trusted CA", true, "", "installed 2.0.0 (full, ", true},
        {"another host over HTTPS", true,
         "route=artifact&mode=redirect&times=1&location=" + by_address + RELEASES + "/files/x",
         "installed 2.0.0 (full, ", true},
        {"built-in roots only", false, "", fmt::format("update skipped: download {}: ", manifest_url(*host_)), false},
        {"HTTPS to plain HTTP", true, "route=artifact&mode=redirect&location=" + plain + RELEASES + "/files/x",
         fmt::format("update skipped: download {}: refused redirect", artifact_url(*host_)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        publish(*host_, install.new_exe);
        if (!c.fault.empty()) {
            ASSERT_TRUE(host_->control("release-fault?" + c.fault));
        }
        FetchSettings settings;
        if (c.hand_in_ca) settings.extra_ca_pem = certs_->ca_text;

        const auto outcome = run_update(options_for(manifest_url(*host_)), install.dir, environment_with(settings));
        const std::string line = describe_outcome(outcome);
        EXPECT_TRUE(line.starts_with(c.message)) << line;
        if (c.installed) {
            install.expect_installed();
        } else {
            install.expect_untouched();
        }
    }
}

}  // namespace
}  // namespace tarv::launcher
