#pragma once
// Helpers of the tests that run launcher executables: starting and waiting
// for a program, shell scripts standing in for the overlay, and the log.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "tests/support/child_process.hpp"

namespace tarv::launcher::testing {

struct Finished {
    int status = -1;  // exit status, -1 when it did not exit
    int signal = 0;   // the signal that ended it, if one did
    std::string err;
};

inline std::string bin_path(const char* name) { return std::string(TARV_BIN_DIR) + "/" + name; }

// Starts `program` with the children's environment rule of the test-support
// library plus `env` ("NAME=VALUE" entries).
inline std::unique_ptr<test::ChildProcess> start_program(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         const std::vector<std::string>& env) {
    test::ChildOptions options;
    for (const auto& entry : env) {
        const auto equals = entry.find('=');
        options.env[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
    }
    return std::make_unique<test::ChildProcess>(program, args, options);
}

// Waits for the program's end (a minute at most, then it is killed).
inline Finished finish(test::ChildProcess& child) {
    Finished out;
    if (!child.start_error().empty()) {
        out.err = child.start_error();
        return out;
    }
    if (!child.wait_exit(60'000)) child.kill();
    const auto status = child.wait_exit(0);
    if (child.end_signal() != 0) {
        out.signal = child.end_signal();
    } else if (status) {
        out.status = *status;
    }
    out.err = child.stderr_text();
    return out;
}

inline Finished run_program(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
    return finish(*start_program(program, args, env));
}

// The real launcher.
inline Finished run_launcher(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return run_program(bin_path("tarv-launcher"), args, env);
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
