#pragma once
// Runs a program to its end and captures what it printed.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarv::test {

struct ProcessRun {
    // The exit status, or a description of why there is none (a signal, a
    // time-out, a failed start).
    int status = -1;
    std::string failure;
    std::string out;
    std::string err;
};

// `env` is added to this process's environment, from which every OVERLAY_
// variable and the display variables are removed first: the child sees only
// what the test sets, and a program that wrongly opens a window fails instead
// of showing one. Killed after `timeout_ms`.
ProcessRun run_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, int timeout_ms = 20000);

}  // namespace tarv::test
