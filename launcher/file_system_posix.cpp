/*
 * Carries out the launcher's file operations with POSIX calls, through one shared object without
 * state of its own. Failures come back as the operating system's text, except that exists() and
 * create_new_file() reduce them to false. Files are opened close-on-exec, so a program the
 * launcher starts does not inherit them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "common/file_io_posix.hpp"
#include "common/os_error.hpp"
#include "launcher/file_system.hpp"
#include "launcher/native.hpp"

namespace tarv::launcher {
namespace {

class PosixFileSystem final : public FileSystem {
public:
    bool exists(const std::filesystem::path& path) override {
        struct stat st {};
        // stat follows links, so a link to a missing file counts as absent, and so does a path
        // whose folder may not be searched.
        return ::stat(path.c_str(), &st) == 0;
    }

    Status create_directories(const std::filesystem::path& path) override {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) return fail(os_error_text(ec.value()));
        return {};
    }

    Status write_file_synced(const std::filesystem::path& path, std::string_view bytes) override {
        const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd.valid()) return fail(fmt::format("create {}: {}", display_path(path), last_os_error()));
        if (auto written = write_all(fd.get(), bytes); !written) {
            return fail(fmt::format("write {}: {}", display_path(path), written.error()));
        }
        // fsync covers what has been written by then, so it comes after the last write; a device
        // error may show up here first.
        if (::fsync(fd.get()) != 0) return fail(fmt::format("flush {}: {}", display_path(path), last_os_error()));
        return {};
    }

    Status make_executable(const std::filesystem::path& path) override {
        if (::chmod(path.c_str(), 0755) != 0) return fail(last_os_error());
        return {};
    }

    Status remove_file(const std::filesystem::path& path) override {
        if (::unlink(path.c_str()) != 0) return fail(last_os_error());
        return {};
    }

    Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // rename swaps the name in one step, but within one file system alone; across two it fails
        // and moves nothing.
        if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
        return {};
    }

    Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) override {
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) return fail(last_os_error());
        std::string out;
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
            // The size merely saves regrowing the string. The loop below decides what is read,
            // even when fstat fails or the file grows meanwhile.
            out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes)));
        }
        char buf[64 * 1024];
        while (out.size() < max_bytes) {
            // With max_bytes at 100,000 the reads ask for at most 65,536 and then 34,464, so the
            // result never passes the cap.
            const std::uint64_t want = std::min<std::uint64_t>(sizeof buf, max_bytes - out.size());
            const ssize_t n = ::read(fd.get(), buf, static_cast<std::size_t>(want));
            if (n < 0) {
                // A signal interrupted the call before it read anything; the same read is tried
                // again.
                if (errno == EINTR) continue;
                return fail(last_os_error());
            }
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    bool create_new_file(const std::filesystem::path& path, std::string_view content) override {
        // O_EXCL makes the check and the creation one step: of two processes racing for the name,
        // one gets true.
        const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd.valid()) return false;
        (void)write_all(fd.get(), content);
        return true;
    }

    Status append_file(const std::filesystem::path& path, std::string_view bytes) override {
        const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (!fd.valid()) return fail(last_os_error());
        if (auto written = write_all(fd.get(), bytes); !written) return written;
        return {};
    }
};

}  // namespace

FileSystem& real_file_system() {
    static PosixFileSystem fs;
    return fs;
}

}  // namespace tarv::launcher
