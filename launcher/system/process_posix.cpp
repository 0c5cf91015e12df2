#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "common/os_error.hpp"
#include "launcher/system/process.hpp"

extern char** environ;

namespace tarv::launcher {

Status start_process(const std::filesystem::path& program, std::span<const NativeString> args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn reports a failed exec as its result, not through errno.
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return fail(os_error_text(rc));
    return {};
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

void show_error_dialog(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace tarv::launcher
