// The launcher's whole run on Windows, in this process: folders whose names
// are not ASCII, a manifest and its artifact on disk, the overlay started
// with CreateProcessW, and an overlay executable that another program holds
// open.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "echo_child_win32.hpp"
#include "launcher/launcher.hpp"
#include "launcher/system/windows_command_line.hpp"
#include "launcher/update_log.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/download/sha256.hpp"

namespace tarv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::utf8;

const std::string OLD_RECORD = "{\n  \"version\": \"1.0.0\"\n}";

// Release 2.0.0 beside its manifest, release 1.0.0 installed; both builds are
// the argument-recording child, told apart by bytes after the image that the
// loader ignores.
class WideFolders : public ::testing::Test {
protected:
    void SetUp() override {
        const auto echo = read_file(testing::echo_program());
        ASSERT_TRUE(echo) << "missing " << display_path(testing::echo_program());
        old_exe_ = *echo + "\nrelease 1.0.0\n";
        new_exe_ = *echo + "\nrelease 2.0.0\n";
        testing::write_file(install_ / L"tarv-overlay-poc.exe", old_exe_);
        testing::write_file(install_ / L"version.json", OLD_RECORD);
        testing::write_file(release_ / L"overlay 2.0.0.exe", new_exe_);
        const auto digest = sha256_hex(new_exe_);
        ASSERT_TRUE(digest) << digest.error();
        testing::write_file(manifest_, fmt::format(R"({{"schema": 1, "version": "2.0.0", "artifact_url": )"
                                                   R"("overlay 2.0.0.exe", "sha256": "{}", "size": {}}})",
                                                   *digest, new_exe_.size()));
    }

    int run(std::vector<std::wstring> extra) {
        std::vector<NativeString> args{L"tarv-launcher.exe", L"--manifest", manifest_.native(), L"--install-dir",
                                       install_.native()};
        args.insert(args.end(), extra.begin(), extra.end());
        // A test build without release keys: manifests are not checked.
        return run_launcher(args, real_file_system(), {});
    }

    // The messages of the log's lines, each line checked for its form.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        const auto text = read_file(local_ / L"Korvex" / L"Overlay" / L"updater.log").value_or("");
        static const std::regex line(R"(\d+ ([^\n]*)\n)");
        std::size_t consumed = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
            EXPECT_EQ(static_cast<std::size_t>(it->position()), consumed) << text;
            consumed += it->length();
            out.push_back((*it)[1]);
        }
        EXPECT_EQ(consumed, text.size()) << text;
        return out;
    }

    testing::ScratchDir scratch_;
    fs::path root_ = scratch_.path() / L"\u00dcn\u00efc\u00f8d\u00e9 \U0001F996 Tarv";
    fs::path install_ = root_ / L"install \u2014 \u00fc";
    fs::path release_ = root_ / L"release \u00d7";
    fs::path manifest_ = release_ / L"stable \u00e9.json";
    fs::path local_ = root_ / L"local \u00f6";
    fs::path record_ = root_ / L"started.txt";
    testing::ScopedVariable local_variable_{L"LOCALAPPDATA", local_.native()};
    testing::ScopedVariable record_variable_{L"TARV_ARGS_RECORD", record_.native()};
    std::string old_exe_;
    std::string new_exe_;
};

TEST_F(WideFolders, InstallsTheReleaseAndStartsIt) {
    ASSERT_EQ(run({}), 0);
    EXPECT_EQ(testing::wait_for_record(record_),
              (std::vector<std::string>{utf8((install_ / L"tarv-overlay-poc.exe").native()), "--overlay"}));
    // Executables are compared without printing them.
    EXPECT_TRUE(read_file(install_ / L"tarv-overlay-poc.exe") == new_exe_) << "the new build is not in place";
    EXPECT_TRUE(read_file(install_ / L"tarv-overlay-poc.previous.exe") == old_exe_) << "the old build is not kept";
    EXPECT_EQ(read_file(install_ / L"version.json"), testing::installed_record("2.0.0", new_exe_));
    EXPECT_FALSE(fs::exists(install_ / L".update.lock"));
    // The tests' launcher has no release keys, and says so.
    EXPECT_EQ(log(), std::vector<std::string>{fmt::format(
                         "installed 2.0.0 (full, {} bytes); manifest not signature-checked", new_exe_.size())});
}

// A handle without FILE_SHARE_DELETE (a running overlay, a virus scanner)
// stops the backup rename: the update is skipped in one line and the
// installed build stays as it was.
TEST_F(WideFolders, HeldExecutableSkipsTheUpdateInOneLine) {
    const auto exe = install_ / L"tarv-overlay-poc.exe";
    const HANDLE held = CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << last_os_error();
    const int status = run({L"--no-launch"});
    CloseHandle(held);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(log(),
              std::vector<std::string>{"update skipped: back up current overlay: " +
                                       os_error_text(ERROR_SHARING_VIOLATION) + "; manifest not signature-checked"});
    EXPECT_TRUE(read_file(exe) == old_exe_) << "the installed build changed";
    EXPECT_EQ(read_file(install_ / L"version.json"), OLD_RECORD);
    EXPECT_FALSE(fs::exists(install_ / L"tarv-overlay-poc.previous.exe"));
    EXPECT_FALSE(fs::exists(install_ / L".update.lock"));
}

// The overlay's start as a player makes it. From Explorer the launcher has
// no standard handles: the overlay gets no console window (which would take
// the game's place in front), and what it writes goes to overlay.log beside
// the launcher's log, the last run's file kept once and bounded. From a
// terminal it gets the launcher's handles and no file.
class OverlayStart : public ::testing::Test {
protected:
    void SetUp() override {
        const auto probe = read_file(testing::echo_program().parent_path() / L"tarv-console-probe.exe");
        ASSERT_TRUE(probe) << "missing tarv-console-probe.exe";
        fs::create_directories(install_);
        fs::create_directories(logs_);
        testing::write_file(install_ / L"tarv-overlay-poc.exe", *probe);
    }

    // No manifest there: the update is skipped and the overlay started.
    std::vector<NativeString> args() const {
        return {L"--manifest", (scratch_.path() / L"none.json").native(), L"--install-dir", install_.native()};
    }

    testing::ScratchDir scratch_;
    fs::path install_ = scratch_.path() / L"install";
    fs::path local_ = scratch_.path() / L"local";
    fs::path logs_ = local_ / L"Korvex" / L"Overlay";
    fs::path record_ = scratch_.path() / L"probe.txt";
    testing::ScopedVariable local_variable_{L"LOCALAPPDATA", local_.native()};
    testing::ScopedVariable record_variable_{L"TARV_PROBE_RECORD", record_.native()};
};

TEST_F(OverlayStart, FromExplorerNoConsoleWindowAndTheOutputInABoundedLog) {
    const std::string last_run = std::string(OVERLAY_LOG_LIMIT, 'x') + "the end of the last run\n";
    testing::write_file(logs_ / OVERLAY_LOG_FILE, last_run);
    const fs::path launcher = testing::echo_program().parent_path() / L"tarv-launcher.exe";
    const auto arguments = args();
    std::wstring command_line = windows_command_line(launcher.native(), arguments);
    // As Explorer starts a program of the GUI subsystem: no console and no
    // standard handles.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(launcher.c_str(), command_line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                               nullptr, nullptr, &startup, &info))
        << last_os_error();
    CloseHandle(info.hThread);
    const DWORD waited = WaitForSingleObject(info.hProcess, 60'000);
    DWORD status = 1;
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(status, 0u);

    EXPECT_EQ(testing::wait_for_record(record_),
              (std::vector<std::string>{"console window: none", "stdout: disk", "stderr: disk"}));
    // Both lines, in order, in the C runtime's text mode.
    EXPECT_EQ(read_file(logs_ / OVERLAY_LOG_FILE), "probe stdout\r\nprobe stderr\r\n");
    const auto kept = read_file(logs_ / OVERLAY_PREVIOUS_LOG_FILE).value_or("");
    EXPECT_EQ(kept.size(), OVERLAY_LOG_LIMIT);
    EXPECT_TRUE(kept.ends_with(OVERLAY_LOG_CUT_NOTE)) << kept.substr(kept.size() > 64 ? kept.size() - 64 : 0);
}

TEST_F(OverlayStart, FromATerminalTheLaunchersHandlesAndNoFile) {
    std::vector<NativeString> all{L"tarv-launcher.exe"};
    const auto rest = args();
    all.insert(all.end(), rest.begin(), rest.end());
    // This test program has standard handles, as a launcher run from a
    // terminal does.
    ASSERT_EQ(run_launcher(all, real_file_system(), {}), 0);
    const auto lines = testing::wait_for_record(record_);
    ASSERT_TRUE(lines && lines->size() == 3) << "no record from the probe";
    EXPECT_NE((*lines)[1], "stdout: none");
    EXPECT_FALSE(fs::exists(logs_ / OVERLAY_LOG_FILE));
}

// Release 2.0.0 recorded as installed with its digest, and its executable
// gone missing or damaged (a scanner's quarantine, a bad disk): installed
// again with a replacing rename, the backup kept as it is.
TEST_F(WideFolders, DamagedInstallIsRepairedAndTheBackupKept) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "damaged");
        const auto exe = install_ / L"tarv-overlay-poc.exe";
        const auto backup = install_ / L"tarv-overlay-poc.previous.exe";
        testing::write_file(backup, old_exe_);
        testing::write_file(install_ / L"version.json", testing::installed_record("2.0.0", new_exe_));
        fs::remove(exe);
        if (!missing) testing::write_file(exe, new_exe_.substr(0, new_exe_.size() / 2));
        fs::remove(local_ / L"Korvex" / L"Overlay" / L"updater.log");

        ASSERT_EQ(run({L"--no-launch"}), 0);
        EXPECT_EQ(log(), std::vector<std::string>{fmt::format(
                             "repaired 2.0.0 (full, {} bytes); manifest not signature-checked", new_exe_.size())});
        EXPECT_TRUE(read_file(exe) == new_exe_) << "the release is not in place";
        EXPECT_TRUE(read_file(backup) == old_exe_) << "the backup changed";
        EXPECT_EQ(read_file(install_ / L"version.json"), testing::installed_record("2.0.0", new_exe_));
    }
}

}  // namespace
}  // namespace tarv::launcher
