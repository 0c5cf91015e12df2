#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "common/file_io_posix.hpp"
#include "common/os_error.hpp"
#include "launcher/system/process.hpp"

extern char** environ;

namespace tarv::launcher {
namespace {

// Frees the file actions however the start ends.
class FileActions {
public:
    FileActions() : ok_(::posix_spawn_file_actions_init(&actions_) == 0) {}
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_;
};

}  // namespace

Status start_process(const std::filesystem::path& program, std::span<const NativeString> args,
                     const std::optional<std::filesystem::path>& output, std::string* output_error) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Opened here rather than in the child, so that a file that cannot be
    // created is known before the start; a link is not followed.
    UniqueFd file(output ? ::open(output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644) : -1);
    if (output && !file.valid() && output_error) {
        *output_error = fmt::format("create {}: {}", display_path(*output), last_os_error());
    }
    FileActions actions;
    const bool redirect = file.valid() && actions.ok() &&
                          ::posix_spawn_file_actions_adddup2(actions.get(), file.get(), STDOUT_FILENO) == 0 &&
                          ::posix_spawn_file_actions_adddup2(actions.get(), file.get(), STDERR_FILENO) == 0;
    pid_t pid = 0;
    // posix_spawn reports a failed exec as its result, not through errno.
    const int rc =
        ::posix_spawn(&pid, program.c_str(), redirect ? actions.get() : nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return fail(os_error_text(rc));
    return {};
}

bool has_standard_handles() { return true; }

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

void show_error_dialog(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace tarv::launcher
