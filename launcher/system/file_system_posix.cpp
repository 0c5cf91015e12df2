#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "common/durable_file.hpp"
#include "common/file_io_posix.hpp"
#include "common/os_error.hpp"
#include "launcher/system/file_system.hpp"
#include "launcher/system/native_string.hpp"

namespace tarv::launcher {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True while `path` names the file open as `fd`.
bool names_open_file(const std::filesystem::path& path, int fd) {
    struct stat named {};
    struct stat open {};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && same_file(named, open);
}

class PosixFileLock final : public FileLock {
public:
    PosixFileLock(std::filesystem::path path, int fd, bool took_over)
        : FileLock(took_over), path_(std::move(path)), fd_(fd) {}
    ~PosixFileLock() override { remove_and_unlock(); }

    void remove_and_unlock() override {
        if (!fd_.valid()) return;
        // Still holding the lock, so no other launcher can have taken over
        // this file; a different file under the name is someone else's.
        if (names_open_file(path_, fd_.get())) (void)::unlink(path_.c_str());
        ::close(fd_.release());
    }

private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

class PosixFileWriter final : public FileWriter {
public:
    PosixFileWriter(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    Status write(std::string_view bytes) override {
        if (auto written = write_all(fd_.get(), bytes); !written) {
            return fail(fmt::format("write {}: {}", display_path(path_), written.error()));
        }
        return {};
    }

    Status finish() override {
        if (::fsync(fd_.get()) != 0) return fail(fmt::format("flush {}: {}", display_path(path_), last_os_error()));
        // A file system may report a failed write only when the file closes.
        if (::close(fd_.release()) != 0) {
            return fail(fmt::format("close {}: {}", display_path(path_), last_os_error()));
        }
        return {};
    }

private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

class PosixFileSystem final : public FileSystem {
public:
    Result<std::unique_ptr<FileWriter>> create_file(const std::filesystem::path& path) override {
        const int fd = create_new_file(path, 0644);
        if (fd < 0) return fail(fmt::format("create {}: {}", display_path(path), last_os_error()));
        return std::make_unique<PosixFileWriter>(path, fd);
    }

    bool exists(const std::filesystem::path& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }

    Status create_directories(const std::filesystem::path& path) override {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) return fail(os_error_text(ec.value()));
        return {};
    }

    Status write_file_synced(const std::filesystem::path& path, std::string_view bytes) override {
        return write_new_file_synced(path, bytes);
    }

    Status make_executable(const std::filesystem::path& path) override {
        if (::chmod(path.c_str(), 0755) != 0) return fail(last_os_error());
        return {};
    }

    Status remove_file(const std::filesystem::path& path) override {
        if (::unlink(path.c_str()) != 0) return fail(last_os_error());
        return {};
    }

    Status remove_empty_folder(const std::filesystem::path& path) override {
        if (::rmdir(path.c_str()) != 0) return fail(last_os_error());
        return {};
    }

    Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return rename_durably(from, to);
    }

    Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) override {
        // Non-blocking so that opening a FIFO does not wait for a writer; the
        // flag changes nothing for the regular file that is read.
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd.valid()) return fail(last_os_error());
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
        if (!S_ISREG(st.st_mode)) return fail("not a regular file");
        std::string out;
        if (st.st_size > 0) {
            out.reserve(
                static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes)));
        }
        char buf[64 * 1024];
        while (out.size() < max_bytes) {
            const std::uint64_t want = std::min<std::uint64_t>(sizeof buf, max_bytes - out.size());
            const ssize_t n = ::read(fd.get(), buf, static_cast<std::size_t>(want));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(last_os_error());
            }
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    std::unique_ptr<FileLock> lock_file(const std::filesystem::path& path, std::string_view content) override {
        // A holder that is releasing unlinks the file it locked; whoever
        // opened that file just before then locks a file without a name and
        // tries again with the new one.
        for (int attempt = 0; attempt < 3; ++attempt) {
            constexpr int FLAGS = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
            int raw = ::open(path.c_str(), FLAGS | O_CREAT | O_EXCL, 0644);
            const bool existed = raw < 0 && errno == EEXIST;
            if (existed) raw = ::open(path.c_str(), FLAGS);
            UniqueFd fd(raw);
            if (!fd.valid()) return nullptr;
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
            if (!names_open_file(path, fd.get())) continue;
            if (::ftruncate(fd.get(), 0) == 0) (void)write_all(fd.get(), content);
            return std::make_unique<PosixFileLock>(path, fd.release(), existed);
        }
        return nullptr;
    }

    Status append_file(const std::filesystem::path& path, std::string_view bytes) override {
        // The log's fallback folder lies under the shared temporary folder,
        // where another user may have put a link named like the log: a link
        // is not followed, and only a regular file of this user is written.
        const UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
        if (!fd.valid()) return fail(last_os_error());
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
            return fail("not a regular file of this user");
        }
        if (auto written = write_all(fd.get(), bytes); !written) return written;
        return {};
    }

    Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& path) override {
        std::error_code ec;
        std::filesystem::directory_iterator it(path, ec);
        std::vector<std::filesystem::path> names;
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            names.push_back(it->path().filename());
        }
        if (ec) return fail(os_error_text(ec.value()));
        return names;
    }
};

}  // namespace

FileSystem& real_file_system() {
    static PosixFileSystem fs;
    return fs;
}

}  // namespace tarv::launcher
