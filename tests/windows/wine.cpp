/*
 * Starts Windows programs through the wine-run script, either headless and waited for, or in the
 * background on an X display. Both ways take the prefix from the environment unless the caller
 * names one, and start nothing when it is not absolute. A PrivateDisplay changes $DISPLAY for the
 * whole test process, so it must be made before a DisplayRun that should appear on it and must
 * outlive that run. The path and line helpers translate between Linux and Windows forms.
 */
#include "tests/windows/wine.hpp"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "tests/support/child_process.hpp"

namespace tarv::wine_test {
namespace {

const std::string WINE_RUN = std::string(TARV_SOURCE_DIR) + "/scripts/wine-run";

// Wine reads UTF-8 arguments in a UTF-8 locale.
std::map<std::string, std::string> with_utf8_locale(std::map<std::string, std::string> env) {
    // Replaces a caller's own LC_ALL, which outranks LANG and the other LC_ variables. The map is
    // a copy, so the caller's stays as it was.
    env["LC_ALL"] = "C.UTF-8";
    return env;
}

}  // namespace

std::filesystem::path windows_bin_dir() {
    const char* dir = std::getenv("TARV_WINDOWS_BIN_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

std::filesystem::path wine_prefix() {
    const char* prefix = std::getenv("TARV_WINE_PREFIX");
    return prefix ? std::filesystem::path(prefix) : std::filesystem::path();
}

std::string setup_problem() {
    // An unset prefix comes back as an empty path, which is not absolute, so one test covers both
    // unset and relative.
    if (windows_bin_dir().empty() || !wine_prefix().is_absolute()) {
        return "TARV_WINDOWS_BIN_DIR and TARV_WINE_PREFIX are not set; run this through the cross build's "
               "ctest (ctest --test-dir build/windows)";
    }
    return {};
}

std::string wine_path(const std::filesystem::path& path) {
    // A relative path counts from the current directory, and dot parts are removed by text alone,
    // without following links: "/tmp/a/../b" becomes "Z:\tmp\b".
    std::string out = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

WineRun run_headless(const std::string& exe, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, int timeout_ms) {
    return run_headless_in(wine_prefix(), exe, args, env, timeout_ms);
}

WineRun run_headless_in(const std::filesystem::path& prefix, const std::string& exe,
                        const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        int timeout_ms) {
    // Never a prefix relative to wherever the tests happen to run.
    if (!prefix.is_absolute()) {
        WineRun run;
        run.failure = fmt::format("the Wine prefix '{}' is not an absolute path", prefix.string());
        return run;
    }
    // The script's own options come first, then the program, then the program's arguments.
    std::vector<std::string> argv{"--prefix", prefix.string(), exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(WINE_RUN, argv, test::ChildOptions{with_utf8_locale(env)}, timeout_ms);
}

std::optional<std::filesystem::path> wine_local_app_data() {
    // cmd echoes an unknown variable's name unchanged, and "%LOCALAPPDATA%" then fails the drive
    // letter check below.
    const auto run = run_headless("cmd", {"/c", "echo %LOCALAPPDATA%"});
    std::string text = run.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // "C:\users\NAME\AppData\Local": the drive letter is a link in dosdevices.
    if (run.status != 0 || text.size() < 3 || text[1] != ':' || text[2] != '\\') return std::nullopt;
    const std::string drive{static_cast<char>(std::tolower(static_cast<unsigned char>(text[0]))), ':'};
    std::filesystem::path path = wine_prefix() / "dosdevices" / drive;
    std::istringstream parts(text.substr(3));
    for (std::string part; std::getline(parts, part, '\\');) path /= part;
    return path;
}

DisplayRun::DisplayRun(const std::string& exe, const std::vector<std::string>& args,
                       const std::filesystem::path& prefix, const std::map<std::string, std::string>& env) {
    const std::filesystem::path in = prefix.empty() ? wine_prefix() : prefix;
    // Leaves child_ null. wait_exit then answers as on a time-out, and both texts are empty.
    if (!in.is_absolute()) return;
    std::vector<std::string> argv{"--prefix", in.string(), "--display", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<test::ChildProcess>(WINE_RUN, argv,
                                                  test::ChildOptions{with_utf8_locale(env), /*with_display=*/true});
}

DisplayRun::~DisplayRun() = default;

std::optional<int> DisplayRun::wait_exit(int timeout_ms) {
    if (!child_) return std::nullopt;
    return child_->wait_exit(timeout_ms);
}

std::string DisplayRun::stdout_text() const { return child_ ? child_->stdout_text() : std::string(); }

std::string DisplayRun::stderr_text() const { return child_ ? child_->stderr_text() : std::string(); }

PrivateDisplay::PrivateDisplay() {
    // The server picks a free display and writes its number once it accepts
    // connections; -noreset keeps it from resetting (and refusing connections
    // meanwhile) whenever its last client leaves.
    server_ = std::make_unique<test::ChildProcess>(
        "Xvfb", std::vector<std::string>{"-displayfd", "1", "-noreset", "-screen", "0", "1600x900x24", "-nolisten",
                                         "tcp", "+extension", "GLX", "+extension", "Composite"});
    // Each early return leaves name_ empty, which tells the caller of the failure and the
    // destructor that $DISPLAY was not touched.
    if (!server_->start_error().empty()) return;
    const auto number = server_->first_stdout_line(15000);
    if (!number || number->empty()) return;
    name_ = ":" + *number;
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    setenv("DISPLAY", name_.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
    if (!name_.empty()) {
        // No saved value means that the variable was unset, which is not the same as empty. This
        // runs before server_ is destroyed, so $DISPLAY stops naming the server while it still
        // exists.
        if (old_display_) {
            setenv("DISPLAY", old_display_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line end adds no empty line, but blank lines in between are kept. Several CRs can
    // end one line, as when a program prints CR LF to a text-mode stream that turns LF into CR LF
    // again.
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace tarv::wine_test
