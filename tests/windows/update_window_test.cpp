// tarv-launcher.exe under Wine on a private X server: an update that takes
// longer than a second shows the launcher's window, with the release, its
// bytes and notes; Skip (or the close box) ends the download and starts the
// installed overlay; an update that ends sooner shows nothing.
// tarv-window-probe.exe plays the player at the window; tarv-args-echo.exe
// stands in for the overlay and records that it was started.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/devservice_harness.hpp"
#include "tests/support/files.hpp"
#include "tests/support/screen.hpp"
#include "tests/windows/wine.hpp"

namespace tarv::wine_test {
namespace {

namespace fs = std::filesystem;
namespace gui = tarv::gui_test;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Both the X window search and the probe's FindWindowW call use this text, so it must stay the
// launcher's exact window title.
const std::string TITLE = "Tarv Overlay update";
// The line break and the two letters outside ASCII test the whole path of the notes, through the
// query, the manifest, the window and the notes file.
const std::string NOTES = "Faster map.\nDino names in \u00fc and \u00df.";

// For a query parameter: everything but letters and digits as %XX.
std::string url_encode(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

class UpdateWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One host serves the whole suite. The raw pointer owns it until TearDownTestSuite, and a
        // failed start shows up in SetUp as null.
        host_ = test::DevService::start().release();
        // Before any display run: this asks Wine headless.
        log_ = wine_local_app_data();
        if (log_) *log_ = *log_ / "Korvex" / "Overlay" / "updater.log";
    }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
    }

    // gtest runs this before each test, and the slow-download test calls it again for each of its
    // cases, so it must be able to run repeatedly on the same fixture.
    void SetUp() override {
        ASSERT_EQ(setup_problem(), "");
        ASSERT_NE(host_, nullptr) << "tarv-devservice did not start";
        ASSERT_TRUE(log_.has_value()) << "cannot find Wine's LOCALAPPDATA";
        const auto echo = test::read_file(windows_bin_dir() / "tarv-args-echo.exe");
        ASSERT_TRUE(echo.has_value()) << "tarv-args-echo.exe is not built";
        // Bytes after the end of a PE image do not stop it from running, so both builds behave
        // alike while their contents tell which one is installed.
        old_exe_ = *echo + "\nrelease 1.0.0\n";
        new_exe_ = *echo + "\nrelease 2.0.0\n";
        fs::remove_all(install_);
        test::write_file(install_ / "tarv-overlay-poc.exe", old_exe_);
        test::write_file(install_ / "version.json", "{\n  \"version\": \"1.0.0\"\n}");
    }

    // Publishes release 2.0.0 with `exe` as its artifact and the notes.
    void publish(const std::string& exe) {
        const fs::path artifact = scratch_.path() / "artifact.exe";
        test::write_file(artifact, exe);
        // Clears a fault left by an earlier case. A test that wants a fault must therefore set it
        // after publishing.
        ASSERT_TRUE(host_->control("release-fault?route=artifact&mode=none"));
        ASSERT_TRUE(host_->control(
            "release?version=2.0.0&size=computed&sha256=computed&artifact_url=&platform=windows-x86_64&notes=" +
            url_encode(NOTES) + "&file=" + artifact.string()));
    }

    // The run uses $DISPLAY, so a PrivateDisplay has to exist before this call. TARV_ARGS_RECORD
    // names the file that wait_for_record polls.
    std::unique_ptr<DisplayRun> start_launcher() {
        return std::make_unique<DisplayRun>(
            (windows_bin_dir() / "tarv-launcher.exe").string(),
            std::vector<std::string>{"--manifest", host_->origin() + "/api/overlay/releases/stable.json",
                                     "--install-dir", wine_path(install_)},
            fs::path(), std::map<std::string, std::string>{{"TARV_ARGS_RECORD", wine_path(record_)}});
    }

    // The probe's run to its end: its exit status and output.
    static std::pair<std::optional<int>, std::string> probe(const std::vector<std::string>& args) {
        // The probe expects the window title first and its command after it. A time-out gives no
        // status, which differs from every exit status a caller compares with.
        std::vector<std::string> all{TITLE};
        all.insert(all.end(), args.begin(), args.end());
        DisplayRun run((windows_bin_dir() / "tarv-window-probe.exe").string(), all);
        const auto status = run.wait_exit(30000);
        return {status, run.stdout_text()};
    }

    std::optional<std::string> wait_for_record(int timeout_ms) const {
        const auto end = steady_clock::now() + milliseconds(timeout_ms);
        std::optional<std::string> record;
        // The file is read before the clock is checked, so even a zero time-out looks once.
        while (!(record = test::read_file(record_)) && steady_clock::now() < end) {
            std::this_thread::sleep_for(milliseconds(20));
        }
        return record;
    }

    // The argument is the log's size in bytes from an earlier read. The log may only grow in
    // between, since substr throws when it starts past the end.
    std::string log_added_since(std::size_t before) const { return test::read_file(*log_).value_or("").substr(before); }

    static test::DevService* host_;
    static std::optional<fs::path> log_;
    test::ScratchDir scratch_;
    // Members are initialised in the order of declaration, so scratch_ has to stay above the two
    // paths built from it.
    fs::path install_ = scratch_.path() / "install";
    fs::path record_ = scratch_.path() / "started.txt";
    std::string old_exe_;
    std::string new_exe_;
};
test::DevService* UpdateWindow::host_ = nullptr;
std::optional<fs::path> UpdateWindow::log_;

TEST_F(UpdateWindow, ASlowDownloadShowsTheWindowAndSkipStartsTheInstalledOverlay) {
    const struct {
        const char* name;
        std::vector<std::string> skip;  // the probe's command
    } cases[] = {
        {"Skip button", {"click", "Skip"}},
        {"close box", {"close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT inside SetUp leaves only SetUp, and the macro is what ends the test as
        // well.
        ASSERT_NO_FATAL_FAILURE(SetUp());
        // Six megabytes, of which the host sends half and then nothing for a minute.
        const std::string big = new_exe_ + std::string(6'000'000, 'p');
        ASSERT_NO_FATAL_FAILURE(publish(big));
        // This has to follow publish, which resets the artifact route to no fault.
        ASSERT_TRUE(host_->control("release-fault?route=artifact&mode=stall&ms=60000"));
        // Taken before the launcher starts, so that the log check below sees only what this run
        // adds.
        const auto log_before = test::read_file(*log_).value_or("").size();

        // Declared before the launcher so that it is destroyed after it: the program goes first,
        // then its X server.
        PrivateDisplay display;
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        auto launcher = start_launcher();
        const auto window = gui::find_window(TITLE, 60000);
        ASSERT_TRUE(window.has_value()) << launcher->stderr_text();

        // The texts settle once the first half has arrived.
        const std::string amount = fmt::format("{:.1f} MB of {:.1f} MB", static_cast<double>(big.size() / 2) / 1e6,
                                               static_cast<double>(big.size()) / 1e6);
        std::vector<std::string> texts;
        // At most 100 looks with a tenth of a second between them. If the amount never appears the
        // loop just ends, and the checks below report the last texts.
        for (int i = 0; i < 100; ++i) {
            const auto [status, out] = probe({"texts"});
            ASSERT_EQ(status, std::optional<int>(0)) << "the probe did not find the window";
            texts = lines_of(out);
            if (texts.size() >= 2 && texts[1].starts_with(amount)) break;
            std::this_thread::sleep_for(milliseconds(100));
        }
        const auto shot_dir = windows_bin_dir().parent_path() / "gui-shots";
        fs::create_directories(shot_dir);
        const auto shot = gui::capture_window(*window, shot_dir / "update-window.png");
        ASSERT_TRUE(shot.has_value());
        EXPECT_GT(shot->width, 300);
        // The notes' two lines come through the edit control's CR LF.
        ASSERT_EQ(texts.size(), 5u) << ::testing::PrintToString(texts);
        EXPECT_EQ(texts[0], "Getting version 2.0.0");
        EXPECT_TRUE(texts[1].starts_with(amount)) << texts[1];
        EXPECT_EQ(texts[2], "Faster map.");
        EXPECT_EQ(texts[3], "Dino names in \u00fc and \u00df.");
        // The probe adds " (disabled)" to a disabled control, so the bare label also shows that
        // the button can be pressed.
        EXPECT_EQ(texts[4], "Skip");

        const auto pressed = steady_clock::now();
        // For the button the probe returns once the click is handled, for the close box as soon as
        // the message is posted. Neither shows that the launcher has ended, which wait_exit checks
        // below.
        ASSERT_EQ(probe(c.skip).first, std::optional<int>(0));
        const auto record = wait_for_record(15000);
        ASSERT_TRUE(record.has_value()) << "the installed overlay was not started";
        std::cout << fmt::format("{}: the overlay started {} ms after the skip\n", c.name,
                                 std::chrono::duration_cast<milliseconds>(steady_clock::now() - pressed).count());
        EXPECT_EQ(lines_of(*record),
                  (std::vector<std::string>{wine_path(install_ / "tarv-overlay-poc.exe"), "--overlay"}));
        EXPECT_EQ(launcher->wait_exit(30000), std::optional<int>(0)) << launcher->stderr_text();
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both executables on a
        // mismatch.
        EXPECT_TRUE(test::read_file(install_ / "tarv-overlay-poc.exe") == old_exe_) << "the old build is not in place";
        // Drops the text up to the first space and compares all the rest, so a second added line
        // would fail too.
        EXPECT_EQ(log_added_since(log_before).substr(log_added_since(log_before).find(' ') + 1),
                  "update skipped: skipped by the player; manifest not signature-checked\n");
    }
}

TEST_F(UpdateWindow, AnUpdateWithinASecondShowsNothing) {
    ASSERT_NO_FATAL_FAILURE(publish(new_exe_));
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    auto launcher = start_launcher();
    // The loop alternates between a short wait for the launcher's exit and a look for the window,
    // and stops at whichever comes first.
    bool seen = false;
    std::optional<int> status;
    while (!(status = launcher->wait_exit(50)) && !seen) seen = gui::find_window(TITLE, 1).has_value();
    // Without a status here the window was seen, and the launcher still gets time to finish for
    // the checks below.
    if (!status) status = launcher->wait_exit(60000);
    EXPECT_FALSE(seen) << "the update window appeared";
    EXPECT_EQ(status, std::optional<int>(0)) << launcher->stderr_text();
    // The overlay is a process of its own and may write its record after the launcher has exited.
    ASSERT_TRUE(wait_for_record(10000).has_value()) << "the overlay was not started";
    EXPECT_TRUE(test::read_file(install_ / "tarv-overlay-poc.exe") == new_exe_) << "the new build is not in place";
    // The file holds the version on a line of its own, then the notes with their plain LF
    // unchanged.
    EXPECT_EQ(test::read_file(install_ / "release-notes.txt"), "2.0.0\n" + NOTES);
}

}  // namespace
}  // namespace tarv::wine_test
