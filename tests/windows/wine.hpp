#pragma once
// Runs the cross build's executables under scripts/wine-run, from Linux.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace tarv::wine_test {

// The cross build's bin folder and Wine prefix, which its ctest entry hands
// over as TARV_WINDOWS_BIN_DIR and TARV_WINE_PREFIX; empty when not given,
// and then nothing is run.
std::filesystem::path windows_bin_dir();
std::filesystem::path wine_prefix();

// Empty when both are given, else what is missing.
std::string setup_problem();

// Wine's name for a Linux path: drive Z: is the root of the file system.
std::string wine_path(const std::filesystem::path& path);

using WineRun = test::ProcessRun;

// Runs `exe` (a .exe path, or a program Wine knows such as cmd) headless to
// its end, with the children's environment rule plus `env`. Arguments are
// UTF-8, and Wine reads them in a UTF-8 locale.
WineRun run_headless(const std::string& exe, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}, int timeout_ms = 60000);
// The same in another Wine prefix (an absolute path), made on first use.
WineRun run_headless_in(const std::filesystem::path& prefix, const std::string& exe,
                        const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                        int timeout_ms = 60000);

// Wine's LOCALAPPDATA as a Linux path. Wine sets it for every program from
// the prefix's user profile, whatever the Linux environment says.
std::optional<std::filesystem::path> wine_local_app_data();

// The lines of a Windows program's output or file, without their line ends
// (CR LF or LF).
std::vector<std::string> lines_of(const std::string& text);

// A run on the X display in $DISPLAY, in the background, in `prefix` (the
// cross build's when empty), with the children's environment rule plus
// `env`; killed when it is still running at destruction.
class DisplayRun {
public:
    DisplayRun(const std::string& exe, const std::vector<std::string>& args, const std::filesystem::path& prefix = {},
               const std::map<std::string, std::string>& env = {});
    DisplayRun(const DisplayRun&) = delete;
    DisplayRun& operator=(const DisplayRun&) = delete;
    ~DisplayRun();

    // The exit status; nothing on time-out.
    std::optional<int> wait_exit(int timeout_ms);
    std::string stdout_text() const;
    std::string stderr_text() const;

private:
    std::unique_ptr<test::ChildProcess> child_;
};

// A private Xvfb (24-bit, with GLX and Composite, as scripts/xvfb.sh starts
// it) whose name is put in $DISPLAY for as long as this lives.
class PrivateDisplay {
public:
    PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    ~PrivateDisplay();

    // ":N", or empty when Xvfb did not start.
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<test::ChildProcess> server_;
    std::string name_;
    std::optional<std::string> old_display_;
};

}  // namespace tarv::wine_test
