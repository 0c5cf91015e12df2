#pragma once
// Helpers of the tests that run launcher executables: starting and waiting
// for a program, shell scripts standing in for the overlay, and the log.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace tarv::launcher::testing {

struct Finished {
    int status = -1;  // exit status, -1 when it did not exit
    int signal = 0;   // the signal that ended it, if one did
    std::string err;
};

// Starts `program` with `args` and exactly the environment `env`; standard
// error goes to `err_path`. -1 when it could not be started.
inline pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::filesystem::path& err_path) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline Finished wait_program(pid_t pid, const std::filesystem::path& err_path) {
    Finished out;
    if (pid <= 0) return out;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) out.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) out.signal = WTERMSIG(wstatus);
    out.err = read_file(err_path).value_or("");
    return out;
}

inline std::string bin_path(const char* name) { return std::string(TARV_BIN_DIR) + "/" + name; }

// The real launcher, with its standard error kept in `scratch`.
inline Finished run_launcher(const std::vector<std::string>& args, const std::vector<std::string>& env,
                             const std::filesystem::path& scratch) {
    const auto err = scratch / "launcher.err";
    return wait_program(spawn_program(bin_path("tarv-launcher"), args, env, err), err);
}

// A stand-in overlay that writes its tag and arguments, one a line, to
// `record` (atomically, so a reader never sees half of it).
inline std::string fake_overlay(const std::string& tag, const std::filesystem::path& record) {
    return fmt::format(
        "#!/bin/sh\n{{ printf '%s\\n' '{0}'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }} > '{1}.tmp' && "
        "mv '{1}.tmp' '{1}'\n",
        tag, record.string());
}

inline void install_script(const std::filesystem::path& path, const std::string& text) {
    write_file(path, text);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// The overlay runs on after the launcher ended; give it a moment to write.
inline std::optional<std::string> wait_for(const std::filesystem::path& record) {
    for (int i = 0; i < 200; ++i) {
        if (auto text = read_file(record)) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// The messages of the log's lines, after checking each line's form.
inline std::vector<std::string> log_messages(const std::filesystem::path& log) {
    std::vector<std::string> out;
    const auto text = read_file(log);
    if (!text) return out;
    static const std::regex line(R"((\d+) ([^\n]*)\n)");
    auto it = std::sregex_iterator(text->begin(), text->end(), line);
    std::size_t consumed = 0;
    for (; it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(static_cast<std::size_t>(it->position()), consumed) << *text;
        consumed += it->length();
        out.push_back((*it)[2]);
    }
    EXPECT_EQ(consumed, text->size()) << *text;
    return out;
}

}  // namespace tarv::launcher::testing
