// Runs the real launcher binary against install folders on disk, with shell
// scripts standing in for the overlay: each records its name and arguments.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "common/file_io_posix.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/download/sha256.hpp"
#include "process_support.hpp"

namespace tarv::launcher {
namespace {

using testing::fake_overlay;
using testing::install_script;
using testing::log_messages;
using testing::run_launcher;
using testing::ScratchDir;
using testing::wait_for;

// Apart from the scratch folder these are paths alone; a test creates what it needs, so a missing
// overlay is simply one that was not set up. `scratch` comes first because the other members are
// built from it.
struct Folders {
    ScratchDir scratch;
    std::filesystem::path install = scratch.path() / "install";
    std::filesystem::path release = scratch.path() / "release";
    std::filesystem::path manifest = release / "stable.json";
    std::filesystem::path local = scratch.path() / "local";
    std::filesystem::path record = scratch.path() / "started";
    std::filesystem::path log = local / "Korvex" / "Overlay" / "updater.log";

    // Puts a release on disk: the executable, and beside it a manifest with the executable's
    // digest and size. `artifact_url` is a bare name, resolved against the manifest's folder. The
    // doubled braces are fmt's form for literal ones. There is no "launcher" entry, so a run does
    // not try to replace the launcher unless a test adds one.
    void publish(const std::string& version, const std::string& exe) {
        install_script(release / "new-overlay", exe);
        testing::write_file(manifest, fmt::format(R"({{"schema": 1, "version": "{}", "artifact_url": "new-overlay",
            "sha256": "{}", "size": {}}})",
                                                  version, *sha256_hex(exe), exe.size()));
    }
    std::vector<std::string> env() const { return {"PATH=/usr/bin:/bin", "LOCALAPPDATA=" + local.string()}; }
};

TEST(LauncherProcess, UpdatesThenStartsTheNewOverlay) {
    Folders f;
    const std::string old_exe = fake_overlay("old", f.record);
    // No version.json is written, so nothing tells the launcher which version this is, and it
    // takes the release.
    install_script(f.install / overlay_executable_name(), old_exe);
    const std::string new_exe = fake_overlay("new", f.record);
    f.publish("v2.0.0", new_exe);

    const auto run = run_launcher(
        {"--manifest", f.manifest.string(), "--install-dir", f.install.string(), "--windowed", "--mock"}, f.env());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Options the launcher does not use itself go to the overlay in the order given, while
    // --manifest and --install-dir are taken out. With none to pass on, the overlay gets
    // --overlay, as the cases of Flow show.
    EXPECT_EQ(wait_for(f.record), "new\n--windowed\n--mock\n");
    EXPECT_EQ(testing::read_file(f.install / backup_executable_name()), old_exe);
    EXPECT_EQ(testing::read_file(f.install / VERSION_FILE), testing::installed_record("2.0.0", new_exe));
    EXPECT_TRUE(std::filesystem::is_empty(f.install / STAGING_DIR));
    EXPECT_FALSE(std::filesystem::exists(f.install / LOCK_FILE));
    EXPECT_EQ(log_messages(f.log),
              std::vector<std::string>{
                  fmt::format("installed 2.0.0 (full, {} bytes); manifest not signature-checked", new_exe.size())});
}

// A case runs the launcher once against a release numbered 2.0.0, the version the install folder
// already records where there is one. No update is due, so what varies is the lock, the arguments
// and which builds can be started.
TEST(LauncherProcess, Flow) {
    enum Setup { Normal, Locked, StaleLock, NoOverlay, NoInstallFolder, NoLocalAppData, OnlyPrevious, BrokenOverlay };
    // This build of the launcher has no release keys, and says so.
    const std::string current = "already current (2.0.0); manifest not signature-checked";
    const std::string busy = "another launcher owns the update lock; update skipped";
    const struct {
        const char* name;
        Setup setup;
        std::vector<std::string> args;  // "{I}" is the install folder, "{M}" the manifest
        // 0 also covers a skipped update and a start of the previous build; 1 means there was no
        // overlay to open, 2 an argument error.
        int status;
        std::string err;  // "{I}" as above
        std::optional<std::string> started;
        std::vector<std::string> log;
        // A lock held by someone else must survive the run; a file left by an ended launcher is
        // taken over and removed.
        bool lock_left = false;
    } cases[] = {
        {"no arguments", Normal, {}, 0, "", "old\n--overlay\n", {current}},
        {"after --", Normal, {"--", "--force"}, 0, "", "old\n--force\n", {current}},
        {"lock held elsewhere", Locked, {}, 0, "", "old\n--overlay\n", {busy}, true},
        // A killed launcher's file: nobody holds its lock, so it is taken over.
        {"lock file of an ended launcher",
         StaleLock,
         {},
         0,
         "",
         "old\n--overlay\n",
         {"took over a stale update lock", current}},
        {"missing value",
         Normal,
         {"--manifest"},
         2,
         "The Tarv Overlay launcher could not start.\n\n--manifest requires a URL or path\n",
         {},
         {}},
        {"overlay missing",
         NoOverlay,
         {},
         1,
         "The Tarv Overlay could not be opened.\n\n{I}/tarv-overlay-poc is missing\n\nTry reinstalling the overlay.\n",
         {},
         {current}},
        {"no launch", NoOverlay, {"--no-launch"}, 0, "", {}, {current}},
        // The previous build keeps the player playing: started in place of
        // an executable that is missing or fails (and the log says why),
        // never renamed into its place.
        {"overlay missing, previous build there",
         OnlyPrevious,
         {},
         0,
         "",
         "previous\n--overlay\n",
         {current, "started the previous build: {I}/tarv-overlay-poc is missing"}},
        {"overlay not startable, previous build there",
         BrokenOverlay,
         {"--windowed"},
         0,
         "",
         "previous\n--windowed\n",
         {current, "started the previous build: start {I}/tarv-overlay-poc: Exec format error (os error 8)"}},
        {"install folder missing",
         NoInstallFolder,
         {},
         1,
         "The Tarv Overlay could not be opened.\n\n{I}/tarv-overlay-poc is missing\n\nTry reinstalling the overlay.\n",
         {},
         {busy}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        // This build would write "new" to the record. The cases expect "old" or "previous", so a
        // needless install would show.
        f.publish("2.0.0", fake_overlay("new", f.record));
        if (c.setup != NoInstallFolder) {
            // The record has no digest, so the launcher takes the version at its word: even with
            // the overlay missing the log says "already current".
            testing::write_file(f.install / VERSION_FILE, R"({"version": "2.0.0"})");
            if (c.setup != NoOverlay && c.setup != OnlyPrevious)
                install_script(f.install / overlay_executable_name(), fake_overlay("old", f.record));
            // Overwrites the script written just above with the ELF magic and nothing valid after
            // it, so starting it fails with error 8. The literal is in two pieces because "E" is a
            // hex digit and would be read into the \x7f escape.
            if (c.setup == BrokenOverlay)
                install_script(f.install / overlay_executable_name(),
                               "\x7f"
                               "ELF, for another machine");
            if (c.setup == OnlyPrevious || c.setup == BrokenOverlay) {
                install_script(f.install / backup_executable_name(), fake_overlay("previous", f.record));
            }
            // Both cases leave the same file. What tells a live lock from a stale one is the flock
            // taken below, not the file's existence or content.
            if (c.setup == Locked || c.setup == StaleLock) testing::write_file(f.install / LOCK_FILE, "1\n");
        }
        // A live launcher holds the system's lock on the file for the run.
        std::optional<UniqueFd> holder;
        if (c.setup == Locked) {
            // flock belongs to the open file, so the launcher, opening the path itself, is refused
            // while `holder` lives, to the end of this pass. O_CLOEXEC keeps the descriptor out of
            // the launcher, and LOCK_NB makes a failed setup end the test instead of blocking it.
            holder.emplace(::open((f.install / LOCK_FILE).c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_EQ(::flock(holder->get(), LOCK_EX | LOCK_NB), 0);
        }
        // "absent" is not created, so there is no folder to hold a lock file, and the expected log
        // line is the same as for a lock owned by another launcher.
        const auto install = c.setup == NoInstallFolder ? f.install / "absent" : f.install;
        std::vector<std::string> args{"--install-dir", install.string(), "--manifest", f.manifest.string()};
        // A missing value must be the last argument.
        if (c.status == 2) args.resize(2);
        // With status 2 what is left is --install-dir and its path, so the case's own "--manifest"
        // ends the list with no value after it.
        args.insert(args.end(), c.args.begin(), c.args.end());

        const auto run = run_launcher(args, f.env());
        EXPECT_EQ(run.status, c.status);
        std::string err = c.err;
        for (auto at = err.find("{I}"); at != std::string::npos; at = err.find("{I}"))
            err.replace(at, 3, install.string());
        EXPECT_EQ(run.err, err);
        if (c.started) {
            EXPECT_EQ(wait_for(f.record), c.started);
        }
        std::vector<std::string> log = c.log;
        for (auto& line : log) {
            for (auto at = line.find("{I}"); at != std::string::npos; at = line.find("{I}"))
                line.replace(at, 3, install.string());
        }
        EXPECT_EQ(log_messages(f.log), log);
        EXPECT_EQ(std::filesystem::exists(install / LOCK_FILE), c.lock_left);
        if (c.lock_left) {
            EXPECT_EQ(testing::read_file(install / LOCK_FILE), "1\n");
        }
    }
}

// The real launcher, copied into an install folder and started from there,
// replaces its own file with the newer launcher the manifest names, then
// updates the overlay and starts it in the same run.
TEST(LauncherProcess, ReplacesItselfWithANewerLauncher) {
    const auto built = testing::read_file(testing::bin_path("tarv-launcher"));
    ASSERT_TRUE(built.has_value());
    // Another build: the same program with bytes after its image.
    const std::string newer = *built + "\nlauncher 99.0.0\n";
    const std::string unsigned_note = "; manifest not signature-checked";
    const struct {
        const char* name;
        std::string version;
        std::string sha256;
        bool replaced;
        std::string line;  // "" when the launcher had nothing to do
    } cases[] = {
        {"newer", "99.0.0", *sha256_hex(newer), true,
         fmt::format("launcher updated to 99.0.0 (full, {} bytes)", newer.size()) + unsigned_note},
        {"bad digest", "99.0.0", std::string(64, 'a'), false,
         fmt::format("launcher update skipped: download checksum did not match the release manifest: expected {}, "
                     "received {}",
                     std::string(64, 'a'), *sha256_hex(newer)) +
             unsigned_note},
        {"older", "0.0.1", *sha256_hex(newer), false, ""},
        {"equal", LAUNCHER_BUILT_VERSION, *sha256_hex(newer), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        const auto launcher = f.install / "tarv-launcher";
        install_script(launcher, *built);
        install_script(f.install / overlay_executable_name(), fake_overlay("old", f.record));
        const std::string new_exe = fake_overlay("new", f.record);
        f.publish("2.0.0", new_exe);
        testing::write_file(f.release / "tarv-launcher-99", newer);
        auto manifest = *testing::read_file(f.manifest);
        // Adds the launcher entry inside the manifest's outer object, before its closing brace,
        // which is the last "}" in the text. The digest comes from the case but the size from the
        // real file, so "bad digest" gets past the size check.
        manifest.insert(manifest.rfind('}'),
                        fmt::format(R"(, "launcher": {{"version": "{}", "artifact_url": "tarv-launcher-99",
            "sha256": "{}", "size": {}}})",
                                    c.version, c.sha256, newer.size()));
        testing::write_file(f.manifest, manifest);

        // No --install-dir: the launcher works on the folder its own file is in, which is why it
        // was copied there.
        const auto run = testing::run_program(launcher.string(), {"--manifest", f.manifest.string()}, f.env());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(wait_for(f.record), "new\n--overlay\n");
        EXPECT_TRUE(testing::read_file(launcher) == (c.replaced ? newer : *built)) << "the launcher's bytes";
        EXPECT_FALSE(std::filesystem::exists(replaced_launcher_path(launcher)));
        EXPECT_EQ(std::filesystem::status(launcher).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0755));
        // The launcher's own update is logged before the overlay's, and a refused one does not
        // stop the overlay from being installed.
        std::vector<std::string> log;
        if (!c.line.empty()) log.push_back(c.line);
        log.push_back(fmt::format("installed 2.0.0 (full, {} bytes)", new_exe.size()) + unsigned_note);
        EXPECT_EQ(log_messages(f.log), log);
        EXPECT_TRUE(std::filesystem::is_empty(f.install / STAGING_DIR));

        // The new launcher, a build of the same version mark, does not take
        // the same bytes again.
        std::filesystem::remove(f.record);
        const auto again = testing::run_program(launcher.string(), {"--manifest", f.manifest.string()}, f.env());
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(wait_for(f.record), "new\n--overlay\n");
        log.push_back("already current (2.0.0)" + unsigned_note);
        // A refused update is tried and logged again on the second run. For "bad digest" the file
        // then holds four lines: skipped, installed, skipped, already current; end() - 1 puts the
        // repeated line before the last. A replaced launcher adds none, since its own bytes
        // already match the manifest.
        if (!c.replaced && !c.line.empty()) log.insert(log.end() - 1, c.line);
        EXPECT_EQ(log_messages(f.log), log);
    }
}

// Killed at every change of its own update, the launcher's name holds the
// old launcher or the new one, never part of one; the next run completes.
TEST(LauncherProcess, SelfUpdateKilledAtEveryStep) {
    // This build takes a number as its first argument and is killed with SIGKILL when it reaches
    // the change of that number.
    const auto built = testing::read_file(testing::bin_path("tarv-launcher-crashing"));
    ASSERT_TRUE(built.has_value());
    const std::string newer = *built + "\nlauncher 99.0.0\n";
    int crashes = 0;
    for (int n = 1; n <= 20; ++n) {
        SCOPED_TRACE(fmt::format("killed at change {}", n));
        Folders f;
        const auto launcher = f.install / "tarv-launcher";
        install_script(launcher, *built);
        install_script(f.install / overlay_executable_name(), fake_overlay("old", f.record));
        // The overlay is already at the released version, so the changes counted belong to the
        // launcher's own update and what surrounds it, such as the lock and the log folder.
        testing::write_file(f.install / VERSION_FILE, R"({"version": "2.0.0"})");
        f.publish("2.0.0", fake_overlay("new", f.record));
        testing::write_file(f.release / "tarv-launcher-99", newer);
        auto manifest = *testing::read_file(f.manifest);
        manifest.insert(manifest.rfind('}'),
                        fmt::format(R"(, "launcher": {{"version": "99.0.0", "artifact_url": "tarv-launcher-99",
            "sha256": "{}", "size": {}}})",
                                    *sha256_hex(newer), newer.size()));
        testing::write_file(f.manifest, manifest);

        // --no-launch keeps this run from writing `record`, so what is read after the second run
        // comes from that run.
        const auto crashed = testing::run_program(
            launcher.string(), {std::to_string(n), "--manifest", f.manifest.string(), "--no-launch"}, f.env());
        const auto left = testing::read_file(launcher);
        EXPECT_TRUE(left == *built || left == newer) << "a whole launcher under its name";
        // No signal means `n` is past the last change: the update must have completed in this run,
        // and larger numbers would add nothing.
        if (crashed.signal == 0) {
            EXPECT_EQ(crashed.status, 0);
            EXPECT_TRUE(left == newer);
            break;
        }
        ASSERT_EQ(crashed.signal, SIGKILL);
        ++crashes;
        // 1000 is far above the number of changes, so this run is not killed. It has to cope with
        // whatever the killed one left, such as a lock file, a staged file or the new launcher
        // already in place.
        const auto run = testing::run_program(launcher.string(), {"1000", "--manifest", f.manifest.string()}, f.env());
        EXPECT_EQ(run.status, 0);
        // The overlay stays "old": 2.0.0 is both recorded and released, so its executable is not
        // replaced.
        EXPECT_EQ(wait_for(f.record), "old\n--overlay\n");
        EXPECT_TRUE(testing::read_file(launcher) == newer);
        EXPECT_TRUE(std::filesystem::is_empty(f.install / STAGING_DIR));
    }
    // Log folder, lock, staging folder, staged file, its mode, the rename.
    EXPECT_GE(crashes, 6);
}

// "version.json" names the installed executable's digest: an executable that
// went missing or was damaged after its install is installed again, the
// backup kept as it is; when that fails the backup is started.
TEST(LauncherProcess, DamagedInstallIsRepairedNotRelabelled) {
    // State of the overlay's executable before the run. Damaged is the release cut to 20 bytes;
    // Intact is a different script that the record, having no digest, cannot contradict.
    enum Current { Missing, Damaged, Intact };
    const std::string unsigned_note = "; manifest not signature-checked";
    const struct {
        const char* name;
        std::string record_version;  // with the digest of the 2.0.0 build unless `no_digest`
        Current current;
        bool release_reachable;
        std::string started;
        std::vector<std::string> log;  // "{n}" is the release's size, "{I}" the install folder
        bool no_digest = false;
    } cases[] = {
        {"executable missing",
         "2.0.0",
         Missing,
         true,
         "new\n--overlay\n",
         {"repaired 2.0.0 (full, {n} bytes)" + unsigned_note}},
        {"executable damaged",
         "2.0.0",
         Damaged,
         true,
         "new\n--overlay\n",
         {"repaired 2.0.0 (full, {n} bytes)" + unsigned_note}},
        {"executable missing, release unreachable",
         "2.0.0",
         Missing,
         false,
         "previous\n--overlay\n",
         {"update skipped: read …", "started the previous build: {I}/tarv-overlay-poc is missing"}},
        {"executable missing, a newer release",
         "1.0.0",
         Missing,
         true,
         "new\n--overlay\n",
         {"installed 2.0.0 (full, {n} bytes)" + unsigned_note}},
        // Written before the digest was: taken as intact, as before.
        {"a record without the digest",
         "2.0.0",
         Intact,
         true,
         "old\n--overlay\n",
         {"already current (2.0.0)" + unsigned_note},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        const std::string release_exe = fake_overlay("new", f.record);
        const std::string previous_exe = fake_overlay("previous", f.record);
        f.publish("2.0.0", release_exe);
        // The manifest stays readable, so the launcher still sees that the installed build needs
        // replacing and fails at reading the download.
        if (!c.release_reachable) std::filesystem::remove(f.release / "new-overlay");
        std::filesystem::create_directories(f.install);
        // The digest recorded is the release's, so with the executable gone or cut short the
        // record and the folder disagree even where the version equals the manifest's. That gives
        // a "repaired" line; with 1.0.0 recorded, the same missing file gives "installed".
        testing::write_file(f.install / VERSION_FILE, c.no_digest
                                                          ? fmt::format(R"({{"version": "{}"}})", c.record_version)
                                                          : testing::installed_record(c.record_version, release_exe));
        if (c.current == Damaged) install_script(f.install / overlay_executable_name(), release_exe.substr(0, 20));
        if (c.current == Intact) install_script(f.install / overlay_executable_name(), fake_overlay("old", f.record));
        install_script(f.install / backup_executable_name(), previous_exe);

        const auto run =
            run_launcher({"--install-dir", f.install.string(), "--manifest", f.manifest.string()}, f.env());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(wait_for(f.record), c.started);
        const auto log = log_messages(f.log);
        // Ends the test on a different count, as the loop below indexes both lists with `i`.
        ASSERT_EQ(log.size(), c.log.size());
        for (std::size_t i = 0; i < log.size(); ++i) {
            std::string expected = c.log[i];
            for (auto at = expected.find("{I}"); at != std::string::npos; at = expected.find("{I}"))
                expected.replace(at, 3, f.install.string());
            if (auto at = expected.find("{n}"); at != std::string::npos)
                expected.replace(at, 3, std::to_string(release_exe.size()));
            // A trailing "…" means that the beginning alone is compared, for a message whose end
            // is not fixed here. Its length is taken in bytes, three in UTF-8, so "update skipped:
            // read …" is cut to "update skipped: read ".
            if (expected.ends_with("…")) {
                EXPECT_TRUE(log[i].starts_with(expected.substr(0, expected.size() - std::string_view("…").size())))
                    << log[i];
            } else {
                EXPECT_EQ(log[i], expected);
            }
        }
        // The backup is the previous build whatever happened.
        EXPECT_EQ(testing::read_file(f.install / backup_executable_name()), previous_exe);
        // A repair or an install must leave the executable and its recorded digest in agreement,
        // or the next run would have to repair again.
        if (c.release_reachable && c.current != Intact) {
            EXPECT_EQ(testing::read_file(f.install / overlay_executable_name()), release_exe);
            EXPECT_EQ(testing::read_file(f.install / VERSION_FILE), testing::installed_record("2.0.0", release_exe));
        }
    }
}

// A location is text from outside: a line feed in it must not start a line
// of its own in the log.
TEST(LauncherProcess, ALocationCannotForgeALogLine) {
    Folders f;
    std::filesystem::create_directories(f.install);
    // What follows the line feed has the form of a log line, digits and a message, so written raw
    // it would read as a second entry claiming an install.
    const std::string forged = "x\n1797251200 installed 9.9.9";
    const auto run = run_launcher({"--install-dir", f.install.string(), "--manifest", forged, "--no-launch"}, f.env());
    EXPECT_EQ(run.status, 0);
    const auto log = log_messages(f.log);
    // One entry, with the line feed spelled as the four characters \x0a. The reason that follows
    // the location is not compared.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("update skipped: read x\\x0a1797251200 installed 9.9.9: ")) << log[0];
}

TEST(LauncherProcess, LogFolderWithoutLocalAppData) {
    Folders f;
    f.publish("2.0.0", fake_overlay("new", f.record));
    testing::write_file(f.install / VERSION_FILE, R"({"version": "2.0.0"})");
    const auto state = f.scratch.path() / "state";
    // The environment given has XDG_STATE_HOME and no LOCALAPPDATA, so the log folder is built
    // under the state folder with the same "Korvex/Overlay" path.
    const auto run =
        run_launcher({"--install-dir", f.install.string(), "--manifest", f.manifest.string(), "--no-launch"},
                     {"XDG_STATE_HOME=" + state.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(log_messages(state / "Korvex" / "Overlay" / "updater.log"),
              std::vector<std::string>{"already current (2.0.0); manifest not signature-checked"});
}

}  // namespace
}  // namespace tarv::launcher
