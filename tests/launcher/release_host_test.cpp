// The launcher against the release host of tools/devservice over loopback:
// the real binary for what it can reach from its command line, the update
// step through the library where a test needs a short read time-out or its
// own CA.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/fetch.hpp"
#include "launcher/launcher.hpp"
#include "launcher/layout.hpp"
#include "launcher/update.hpp"
#include "process_support.hpp"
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
const std::string NEW_RECORD = "{\n  \"version\": \"2.0.0\"\n}";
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
        EXPECT_EQ(testing::read_file(dir / VERSION_FILE), NEW_RECORD);
    }
};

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
        {"update", "", "", "installed 2.0.0", true},
        {"redirect on the same host", "", "route=artifact&mode=redirect&times=1&location=" + RELEASES + "/files/again",
         "installed 2.0.0", true},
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
        std::string message = c.message;
        const auto n = install.new_exe.size();
        for (const auto& [mark, value] : {std::pair{"{n+1}", n + 1}, std::pair{"{n}", n}}) {
            if (const auto at = message.find(mark); at != std::string::npos) {
                message.replace(at, std::string_view(mark).size(), std::to_string(value));
            }
        }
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
        {"signed", "", "", "installed 2.0.0", true},
        {"signed by the backup key", "key=backup", "", "installed 2.0.0", true},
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
        if (c.message.ends_with("…")) {
            EXPECT_TRUE(log[0].starts_with(c.message.substr(0, c.message.size() - std::string_view("…").size())))
                << log[0];
        } else {
            EXPECT_EQ(log[0], c.message);
        }
        // A lost or damaged record is repaired from the floor.
        if (c.installed) {
            install.expect_installed();
        } else {
            install.expect_untouched();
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
    EXPECT_EQ(install.log(), std::vector<std::string>{"installed 2.0.0; manifest not signature-checked"});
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
        EXPECT_TRUE(log.back() == "installed 2.0.0" + UNSIGNED || log.back() == "already current (2.0.0)" + UNSIGNED)
            << log.back();
        EXPECT_EQ(testing::read_file(exe), install.new_exe);
        EXPECT_EQ(testing::read_file(install.dir / VERSION_FILE), NEW_RECORD);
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
    EXPECT_EQ(std::ranges::count(log, "installed 2.0.0" + UNSIGNED), 1);
    EXPECT_EQ(std::ranges::count(log, std::string(LOCK_BUSY_MESSAGE)), LAUNCHERS - 1);
    install.expect_installed();
    EXPECT_TRUE(std::filesystem::is_empty(install.dir / STAGING_DIR));
    EXPECT_FALSE(std::filesystem::exists(install.dir / LOCK_FILE));
    const auto requests = host_->log();
    EXPECT_EQ(std::ranges::count(requests, "GET " + RELEASES + "/files/tarv-overlay-2.0.0"), 1);
}

// The update step with fetcher settings and time limits a test chooses.
UpdateEnvironment environment_with(FetchSettings settings, UpdateTimes times = {}) {
    UpdateEnvironment env{real_file_system(),
                          [settings](std::string_view location, std::uint64_t limit, std::chrono::milliseconds budget) {
                              FetchSettings s = settings;
                              s.total_timeout = budget;
                              return fetch_bytes(location, limit, s);
                          },
                          std::nullopt};
    env.fetch_into = [settings](std::string_view location, std::uint64_t limit, std::chrono::milliseconds budget,
                                const ChunkSink& sink) {
        FetchSettings s = settings;
        s.total_timeout = budget;
        return fetch_into(location, limit, sink, s);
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

// Slow retrieval: a host that keeps each transfer alive with a byte now and
// then is given up on at the deadline, with that as the reason, and the
// installed overlay stays. The limits are set small here; the launcher's
// own are tens of seconds for the manifest and minutes for the artifact.
TEST_F(ReleaseHost, DripFedTransfersEndAtTheirDeadline) {
    UpdateTimes times;
    times.manifest_deadline = std::chrono::milliseconds(1500);
    times.artifact_grace = std::chrono::milliseconds(1500);
    // So high that the budget is about the grace alone.
    times.artifact_min_rate = std::uint64_t{1} << 40;
    const struct {
        const char* name;
        std::string fault;
        std::string message;  // the start of the outcome's line
    } cases[] = {
        {"drip-fed manifest", "route=manifest&mode=drip&ms=200&bytes=1",
         "update skipped: release manifest not received within 1.5 s: "},
        {"drip-fed signature", "route=signature&mode=drip&ms=200&bytes=1",
         "update skipped: release manifest not received within 1.5 s: release manifest signature: "},
        {"drip-fed artifact", "route=artifact&mode=drip&ms=200&bytes=1",
         "update skipped: download not finished within its 1.5 s budget: "},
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
        {"trusted CA", true, "", "installed 2.0.0", true},
        {"another host over HTTPS", true,
         "route=artifact&mode=redirect&times=1&location=" + by_address + RELEASES + "/files/x", "installed 2.0.0",
         true},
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
