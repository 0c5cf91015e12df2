/*
 * Starts one child with posix_spawn, gathers both of its output streams through pipes until they
 * end or a deadline passes, then reaps it. The argument and environment lists are built first,
 * then the pipes, then the child; after that a single poll loop fills run.out and run.err. Callers
 * look at failure first: when it is set, status is still -1, though output read before a time-out
 * is kept.
 */
#include "tests/process/run_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

extern char** environ;

namespace tarv::test {
namespace {

// OVERLAY_ is matched as a prefix, while the two display names include the equals sign, so a
// variable such as DISPLAY_MODE is kept.
bool dropped(std::string_view entry) {
    return entry.starts_with("OVERLAY_") || entry.starts_with("DISPLAY=") ||
           entry.starts_with("WAYLAND_DISPLAY=");
}

}  // namespace

ProcessRun run_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, int timeout_ms) {
    ProcessRun run;

    std::vector<std::string> env_entries;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!dropped(*e)) env_entries.emplace_back(*e);
    }
    for (const auto& [name, value] : env) env_entries.push_back(name + "=" + value);

    std::vector<std::string> argv_text{exe.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // The pointers reach into the strings themselves, so both vectors must be complete before this
    // runs and stay unchanged until the spawn. The null at the end is how posix_spawn finds the
    // end of each list.
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> p;
        for (auto& t : texts) p.push_back(t.data());
        p.push_back(nullptr);
        return p;
    };
    auto argv = pointers(argv_text);
    auto envp = pointers(env_entries);

    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps these descriptors out of the new program; the copies that dup2 puts on 1
    // and 2 do not carry the flag and stay open there.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        run.failure = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or the reads below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        run.failure = "spawn " + exe.string() + ": " + std::strerror(rc);
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    bool timed_out = false;
    std::string poll_error;
    while (open_count > 0 && poll_error.empty()) {
        // Worked out anew each round, so neither steady output nor an interrupted poll stretches
        // the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            if (errno != EINTR) poll_error = std::string("poll: ") + std::strerror(errno);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, since a closed pipe may report only a hang-up. Poll skips
            // a finished stream, whose descriptor is -1.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    // Killed before waitpid, while the pid still belongs to this child; otherwise the wait could
    // last as long as the child does.
    if (timed_out || !poll_error.empty()) kill(pid, SIGKILL);

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        run.failure = "timed out after " + std::to_string(timeout_ms) + " ms";
    } else if (!poll_error.empty()) {
        run.failure = poll_error;
    } else if (WIFEXITED(wstatus)) {
        run.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        run.failure = std::string("killed by signal ") + strsignal(WTERMSIG(wstatus));
    }
    return run;
}

}  // namespace tarv::test
