#pragma once
// The one way tests start programs. Every child starts from this process's
// environment without any OVERLAY_ variable (a developer's own settings never
// reach a test) and, unless the test asks for a display, without the display
// variables (a program that wrongly opens a window fails instead of showing
// one); the test's own variables come last and replace any of the same name.
// Standard output and error go to files, not pipes: a wineserver that a run
// starts keeps the run's handles open for seconds after the program ended.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarv::test {

struct ChildOptions {
    std::map<std::string, std::string> env;
    bool with_display = false;
    // The child's standard input is a pipe that the test closes with
    // `close_stdin` (or at destruction); otherwise /dev/null.
    bool stdin_pipe = false;
};

// The environment a child gets, as NAME=VALUE entries.
std::vector<std::string> child_environment(const ChildOptions& options);

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                 const ChildOptions& options = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills a child that still runs and removes its output files.
    ~ChildProcess();

    // Empty when the child started, else why not.
    const std::string& start_error() const { return start_error_; }
    // -1 once the child has been waited for, or when it never started.
    pid_t pid() const { return pid_; }

    // The exit status (128 + the signal for a child a signal ended); nothing
    // when it still runs after `timeout_ms`.
    std::optional<int> wait_exit(int timeout_ms);
    // Kills the child (SIGKILL) and waits for it.
    void kill();
    void close_stdin();
    // The signal that ended the child, or 0.
    int end_signal() const { return signal_; }

    std::string stdout_text() const;
    std::string stderr_text() const;
    // Waits up to `timeout_ms` for a whole first line on standard output.
    std::optional<std::string> first_stdout_line(int timeout_ms) const;

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::optional<int> status_;
    int signal_ = 0;
    std::string start_error_;
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
};

struct ProcessRun {
    // The exit status, or why there is none (a signal, a time-out, a failed
    // start).
    int status = -1;
    std::string failure;
    std::string out;
    std::string err;
};

// Runs a program to its end; killed after `timeout_ms`.
ProcessRun run_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const ChildOptions& options = {}, int timeout_ms = 20000);

}  // namespace tarv::test
