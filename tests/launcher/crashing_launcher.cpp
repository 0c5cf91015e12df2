// The launcher, for tests only, with a file system that kills the process at
// one chosen change, the way a power cut or the task manager would: no
// clean-up runs.
//
//   tarv-launcher-crashing N [launcher arguments...]
//
// Changes are counted from 1; the Nth is not carried out, except that a write
// leaves half of its bytes behind first. When the run makes fewer changes it
// ends normally with the launcher's own status.

#include <signal.h>

#include <cstdlib>
#include <string_view>

#include "launcher/system/file_system.hpp"
#include "launcher/launcher.hpp"

namespace {

using tarv::Result;
using tarv::Status;
using tarv::launcher::FileSystem;

class CrashingFileSystem final : public FileSystem {
public:
    explicit CrashingFileSystem(long kill_at) : kill_at_(kill_at) {}

    bool exists(const std::filesystem::path& p) override { return real_.exists(p); }
    Result<std::string> read_file(const std::filesystem::path& p, std::uint64_t max) override {
        return real_.read_file(p, max);
    }

    Status create_directories(const std::filesystem::path& p) override {
        change();
        return real_.create_directories(p);
    }
    Status write_file_synced(const std::filesystem::path& p, std::string_view bytes) override {
        if (++changes_ == kill_at_) {
            (void)real_.write_file_synced(p, bytes.substr(0, bytes.size() / 2));
            ::raise(SIGKILL);
        }
        return real_.write_file_synced(p, bytes);
    }
    Status make_executable(const std::filesystem::path& p) override {
        change();
        return real_.make_executable(p);
    }
    Status remove_file(const std::filesystem::path& p) override {
        change();
        return real_.remove_file(p);
    }
    Status remove_empty_folder(const std::filesystem::path& p) override {
        change();
        return real_.remove_empty_folder(p);
    }
    Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
        change();
        return real_.rename_replacing(from, to);
    }
    std::unique_ptr<tarv::launcher::FileLock> lock_file(const std::filesystem::path& p,
                                                        std::string_view content) override {
        change();
        return real_.lock_file(p, content);
    }
    Status append_file(const std::filesystem::path& p, std::string_view bytes) override {
        change();
        return real_.append_file(p, bytes);
    }
    Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& p) override {
        return real_.list_folder(p);
    }
    Result<std::uint64_t> file_size(const std::filesystem::path& p) override { return real_.file_size(p); }
    Result<std::string> read_file_at(const std::filesystem::path& p, std::uint64_t offset, std::uint64_t max) override {
        return real_.read_file_at(p, offset, max);
    }

private:
    void change() {
        if (++changes_ == kill_at_) ::raise(SIGKILL);
    }

    FileSystem& real_ = tarv::launcher::real_file_system();
    const long kill_at_;
    long changes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    CrashingFileSystem fs(std::strtol(argv[1], nullptr, 10));
    auto args = tarv::native_process_arguments(argc, argv);
    args.erase(args.begin() + 1);
    // Like the development build: manifests are not checked.
    return tarv::launcher::run_launcher(args, fs, {});
}
