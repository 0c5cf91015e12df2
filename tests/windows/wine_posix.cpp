/*
 * Runs Windows programs through the wine-run script using plain POSIX calls: it builds argument
 * and environment arrays, spawns the child with redirected files and polls waitpid until a
 * deadline. Headless runs collect both outputs from temporary files, and DisplayRun keeps a
 * background child and its error file until destruction. PrivateDisplay starts Xvfb, learns the
 * display number through a pipe and sets DISPLAY, which a DisplayRun constructed later passes on
 * to its child. In both classes a positive pid_ means a child that still has to be reaped.
 */
#include "tests/windows/wine_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace tarv::wine_test {
namespace {

const std::string WINE_RUN = std::string(TARV_SOURCE_DIR) + "/scripts/wine-run";

// Builds the null-terminated array that the spawn calls expect. The pointers lead into the given
// strings, so that vector must outlive the result and must not change after this call.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// A file that is missing or cannot be opened reads as empty text, not as an error.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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
    // An unset prefix gives an empty path, which is not absolute either, so one test covers both.
    if (windows_bin_dir().empty() || !wine_prefix().is_absolute()) {
        return "TARV_WINDOWS_BIN_DIR and TARV_WINE_PREFIX are not set; run this through the cross build's "
               "ctest (ctest --test-dir build/windows)";
    }
    return {};
}

std::string wine_path(const std::filesystem::path& path) {
    // A relative path is taken from the current folder: build/x.exe in /src becomes
    // Z:\src\build\x.exe.
    std::string out = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

WineRun run_headless(const std::string& exe, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, int timeout_ms) {
    WineRun run;
    // Never a prefix relative to wherever the tests happen to run.
    if (!wine_prefix().is_absolute()) {
        run.failure = "TARV_WINE_PREFIX is not an absolute path";
        return run;
    }
    std::vector<std::string> env_entries;
    // The child inherits the tests' environment without the overlay's settings, which could change
    // the outcome, and without a display, which keeps the run headless. Names in env are left out
    // here because the caller's values are appended below.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        if (name.starts_with("OVERLAY_") || name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "LC_ALL" ||
            env.contains(std::string(name))) {
            continue;
        }
        env_entries.emplace_back(entry);
    }
    for (const auto& [name, value] : env) env_entries.push_back(name + "=" + value);
    // Wine reads the UTF-8 arguments correctly only in a UTF-8 locale.
    env_entries.emplace_back("LC_ALL=C.UTF-8");
    std::vector<std::string> argv{WINE_RUN, "--prefix", wine_prefix().string(), exe};
    argv.insert(argv.end(), args.begin(), args.end());
    // Taken only now that both vectors are complete, as further growth could move the strings.
    auto argv_p = pointers(argv);
    auto env_p = pointers(env_entries);

    // Files rather than pipes: a wineserver that this run starts keeps the
    // run's output handles open for a few seconds after the program ended.
    std::random_device random;
    // The random number keeps the files of runs at the same time apart.
    const auto stem = std::filesystem::temp_directory_path() / ("tarv-wine-" + std::to_string(random()));
    const auto out_path = stem.string() + ".out";
    const auto err_path = stem.string() + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input a program that reads from it sees the end at once and does not
    // wait for the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // The result is the error number itself; errno is not used, hence strerror(rc) below.
    const int rc = posix_spawn(&pid, argv_p[0], &actions, nullptr, argv_p.data(), env_p.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.failure = "spawn " + WINE_RUN + ": " + std::strerror(rc);
        return run;
    }

    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < end) {
        // With WNOHANG waitpid gives 0 while the child runs, and its pid once it has ended and
        // been reaped.
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        // The second waitpid blocks, but only until the kill takes effect; it keeps the child from
        // staying behind as a zombie.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.failure = "timed out after " + std::to_string(timeout_ms) + " ms";
    } else if (WIFEXITED(status)) {
        // Only a normal exit sets the status. A time-out or a signal sets failure instead, so
        // callers check failure first.
        run.status = WEXITSTATUS(status);
    } else {
        run.failure = std::string("killed by signal ") + strsignal(WTERMSIG(status));
    }
    // Read after a time-out as well, so the caller still gets what the program wrote until then.
    run.out = read_text(out_path);
    run.err = read_text(err_path);
    // The error_code overload keeps a failed removal from throwing. A wineserver that still has
    // the files open does not prevent it, since Linux removes only the names.
    std::error_code ignored;
    std::filesystem::remove(out_path, ignored);
    std::filesystem::remove(err_path, ignored);
    return run;
}

std::optional<std::filesystem::path> wine_local_app_data() {
    // The variable is expanded by Wine's cmd, not by the Linux side; the line end that echo adds
    // is stripped below.
    const auto run = run_headless("cmd", {"/c", "echo %LOCALAPPDATA%"});
    std::string text = run.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // "C:\users\NAME\AppData\Local": the drive letter is a link in dosdevices.
    if (run.status != 0 || text.size() < 3 || text[1] != ':' || text[2] != '\\') return std::nullopt;
    // The link names are lower case, so the letter is converted: C: is looked up as c:.
    const std::string drive{static_cast<char>(std::tolower(static_cast<unsigned char>(text[0]))), ':'};
    std::filesystem::path path = wine_prefix() / "dosdevices" / drive;
    std::istringstream parts(text.substr(3));
    for (std::string part; std::getline(parts, part, '\\');) path /= part;
    return path;
}

DisplayRun::DisplayRun(const std::string& exe, const std::vector<std::string>& args) {
    if (!wine_prefix().is_absolute()) return;
    std::vector<std::string> env;
    // Unlike in run_headless(), DISPLAY is kept, because this child has to open a window on it.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("OVERLAY_") && !entry.starts_with("LC_ALL=")) env.emplace_back(entry);
    }
    env.emplace_back("LC_ALL=C.UTF-8");
    std::vector<std::string> argv{WINE_RUN, "--prefix", wine_prefix().string(), "--display", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    auto argv_p = pointers(argv);
    auto env_p = pointers(env);

    std::random_device random;
    // Kept as a member because stderr_text() reads the file later and the destructor removes it.
    err_path_ = std::filesystem::temp_directory_path() / ("tarv-wine-" + std::to_string(random()) + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // On failure the pid may be unspecified; -1 tells the other methods that there is no child.
    if (posix_spawn(&pid_, argv_p[0], &actions, nullptr, argv_p.data(), env_p.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

DisplayRun::~DisplayRun() {
    // The guard is essential: kill with -1 would signal every process this user may signal. pid_
    // is -1 after a failed start and after wait_exit() has reaped the child.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(err_path_, ignored);
}

std::optional<int> DisplayRun::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The system may give a reaped pid to another process, so it is forgotten here and the
            // destructor cannot kill a stranger. A second call therefore returns nothing.
            pid_ = -1;
            // A death by signal is reported as shells do it: SIGKILL, signal 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child keeps running after a time-out and pid_ stays set, so the caller may wait again or
    // leave it to the destructor.
    return std::nullopt;
}

// May be called while the child still runs; it then gives the text written so far.
std::string DisplayRun::stderr_text() const { return read_text(err_path_); }

PrivateDisplay::PrivateDisplay() {
    int fds[2];
    // Close-on-exec keeps both original pipe ends out of Xvfb; the copy made as fd 3 below does
    // not inherit that flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The server picks a free display and writes its number to fd 3 once it
    // accepts connections.
    std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-screen", "0", "1600x900x24", "-nolisten", "tcp",
                                  "+extension", "GLX", "+extension", "Composite"};
    auto argv_p = pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv_p.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's writing end must be closed, or read would never report the end of the pipe if
    // Xvfb died early.
    close(fds[1]);

    std::string number;
    // The number can arrive in pieces, so only the newline completes it: "9" and then "9\n" give
    // 99. The limit of 15 seconds applies to each wait, not to the whole loop.
    while (pid_ > 0 && number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 15000) <= 0) break;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    // Without a full line name_ stays empty and DISPLAY is untouched, but pid_ may be set, so the
    // destructor still ends the server.
    if (number.find('\n') == std::string::npos) return;
    name_ = ":" + number.substr(0, number.find('\n'));
    // Copied first, since setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    setenv("DISPLAY", name_.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
    if (!name_.empty()) {
        if (old_display_) {
            setenv("DISPLAY", old_display_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    if (pid_ > 0) {
        // SIGTERM and not SIGKILL, so that Xvfb can shut down by itself and remove its lock file
        // and socket. The wait then lasts until it has ended.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace tarv::wine_test
