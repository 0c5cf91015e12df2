/*
 * Starts test programs with posix_spawnp and sends their output to two temporary files, which are
 * read back on request. A child is waited for exactly once, either by wait_exit or by kill; both
 * then set pid_ to -1 and keep the status, so later calls do not touch a process id that may have
 * been reused. run_process joins these steps into a single call with a time limit.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>

#include "tests/support/files.hpp"

extern char** environ;

namespace tarv::test {
namespace {

// The result points into texts, which must outlive it and stay unchanged. The closing null is how
// exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Follows the shell's convention: a child ended by SIGKILL, signal 9, gives 137.
int status_of(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

}  // namespace

std::vector<std::string> child_environment(const ChildOptions& options) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string name(entry.substr(0, entry.find('=')));
        // Names the test sets are skipped here, so the entry added below is the only one of that
        // name.
        if (name.starts_with("OVERLAY_") || options.env.contains(name)) continue;
        if (!options.with_display && (name == "DISPLAY" || name == "WAYLAND_DISPLAY")) continue;
        entries.emplace_back(entry);
    }
    for (const auto& [name, value] : options.env) entries.push_back(name + "=" + value);
    // A test's overlay follows no game unless the test starts one: the window
    // shows at once, as it did before the overlay followed games.
    if (!options.env.contains("OVERLAY_GAME_WINDOW")) entries.emplace_back("OVERLAY_GAME_WINDOW=");
    return entries;
}

ChildProcess::ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           const ChildOptions& options) {
    std::vector<std::string> argv_text{exe.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = child_environment(options);
    auto argv = pointers(argv_text);
    auto envp = pointers(env_text);

    std::random_device random;
    // The random part keeps children that run at the same time from sharing output files.
    const auto stem = std::filesystem::temp_directory_path() / ("tarv-child-" + std::to_string(random()));
    out_path_ = stem.string() + ".out";
    err_path_ = stem.string() + ".err";

    int in_pipe[2] = {-1, -1};
    // Without O_CLOEXEC the child would inherit the write end too and never see the end of its
    // input. The dup2 action below leaves descriptor 0 open across the exec.
    if (options.stdin_pipe && pipe2(in_pipe, O_CLOEXEC) != 0) {
        start_error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdin_pipe) {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A bare name is looked for on the PATH, as a shell would.
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (options.stdin_pipe) {
        close(in_pipe[0]);
        stdin_fd_ = in_pipe[1];
    }
    if (rc != 0) {
        // posix_spawnp returns the error number, and pid_ may hold anything after a failure. With
        // -1, wait_exit and kill know there is no child.
        pid_ = -1;
        start_error_ = "spawn " + exe.string() + ": " + std::strerror(rc);
        close_stdin();
    }
}

ChildProcess::~ChildProcess() {
    close_stdin();
    kill();
    std::error_code ignored;
    std::filesystem::remove(out_path_, ignored);
    std::filesystem::remove(err_path_, ignored);
}

std::optional<int> ChildProcess::wait_exit(int timeout_ms) {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int wstatus = 0;
        // Polls without blocking, so even a time-out of 0 checks once before giving up.
        if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = status_of(wstatus);
            if (WIFSIGNALED(wstatus)) signal_ = WTERMSIG(wstatus);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int wstatus = 0;
    // A signal can interrupt the wait, which is then repeated so that the child is reaped. One
    // that had already exited keeps its own status.
    while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    status_ = status_of(wstatus);
    if (WIFSIGNALED(wstatus)) signal_ = WTERMSIG(wstatus);
}

void ChildProcess::close_stdin() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
}

std::string ChildProcess::stdout_text() const { return read_text(out_path_); }
std::string ChildProcess::stderr_text() const { return read_text(err_path_); }

std::optional<std::string> ChildProcess::first_stdout_line(int timeout_ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const std::string text = stdout_text();
        // A line counts only once its newline has arrived, so a half-written one is never
        // returned.
        if (const auto newline = text.find('\n'); newline != std::string::npos) return text.substr(0, newline);
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ProcessRun run_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const ChildOptions& options, int timeout_ms) {
    ProcessRun run;
    ChildProcess child(exe, args, options);
    if (!child.start_error().empty()) {
        run.failure = child.start_error();
        return run;
    }
    const auto status = child.wait_exit(timeout_ms);
    if (!status) {
        // Killing first means the output read below is final for this child. The status stays -1,
        // and failure tells why.
        child.kill();
        run.failure = "timed out after " + std::to_string(timeout_ms) + " ms";
    } else if (child.end_signal() != 0) {
        run.failure = std::string("killed by signal ") + strsignal(child.end_signal());
    } else {
        run.status = *status;
    }
    run.out = child.stdout_text();
    run.err = child.stderr_text();
    return run;
}

}  // namespace tarv::test
