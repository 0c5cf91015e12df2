/*
 * Wraps the real file system and lets a test make chosen operations fail. Most methods look up
 * their operation and the path's file name in the public set of faults, then either return
 * "injected" or pass the call on. Faults are not used up: the same call fails again for as long as
 * its entry is in the set.
 */
#pragma once
// A file system for tests of what each failed step leaves behind.

#include <set>
#include <string>
#include <utility>

#include "launcher/system/file_system.hpp"
#include "launcher/system/native_string.hpp"

namespace tarv::launcher::testing {

// The real file system, except that chosen operations on chosen file names
// fail with "injected".
class FaultyFileSystem final : public FileSystem {
public:
    // The operation is the short word each method passes to hit(), such as "read" or "rename". An
    // empty set lets everything through.
    std::set<std::pair<std::string, std::string>> faults;  // (operation, file name)

    // Has no fault of its own, and neither do lock_file and append_file; entries in the set do not
    // affect them.
    bool exists(const std::filesystem::path& p) override { return real().exists(p); }
    Status create_directories(const std::filesystem::path& p) override {
        return hit("mkdir", p) ? fail("injected") : real().create_directories(p);
    }
    Status write_file_synced(const std::filesystem::path& p, std::string_view bytes) override {
        // Half is rounded down, so 5 bytes leave 2 on disk. Callers must therefore cope with a
        // damaged file after an error, not just a missing one.
        if (hit("write", p)) {
            // A real failure may leave part of the file behind.
            (void)real().write_file_synced(p, bytes.substr(0, bytes.size() / 2));
            return fail("injected");
        }
        return real().write_file_synced(p, bytes);
    }
    Status make_executable(const std::filesystem::path& p) override {
        return hit("chmod", p) ? fail("injected") : real().make_executable(p);
    }
    Status remove_file(const std::filesystem::path& p) override {
        return hit("remove", p) ? fail("injected") : real().remove_file(p);
    }
    Status remove_empty_folder(const std::filesystem::path& p) override {
        return hit("rmdir", p) ? fail("injected") : real().remove_empty_folder(p);
    }
    Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Looked up by the source's name; a fault on the destination's name has no effect.
        return hit("rename", from) ? fail("injected") : real().rename_replacing(from, to);
    }
    Result<std::string> read_file(const std::filesystem::path& p, std::uint64_t max) override {
        return hit("read", p) ? fail("injected") : real().read_file(p, max);
    }
    std::unique_ptr<FileLock> lock_file(const std::filesystem::path& p, std::string_view c) override {
        return real().lock_file(p, c);
    }
    Status append_file(const std::filesystem::path& p, std::string_view b) override { return real().append_file(p, b); }
    Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& p) override {
        return hit("list", p) ? fail("injected") : real().list_folder(p);
    }
    Result<std::uint64_t> file_size(const std::filesystem::path& p) override {
        return hit("size", p) ? fail("injected") : real().file_size(p);
    }
    Result<std::string> read_file_at(const std::filesystem::path& p, std::uint64_t offset, std::uint64_t max) override {
        // Shares "read" with read_file, so one entry fails both whole reads and reads at an
        // offset.
        return hit("read", p) ? fail("injected") : real().read_file_at(p, offset, max);
    }
    Result<std::unique_ptr<FileWriter>> open_file_at(const std::filesystem::path& p, std::uint64_t offset) override {
        // Only the opening can fail. The writer returned is the real one, and its later writes are
        // not intercepted.
        return hit("open", p) ? fail("injected") : real().open_file_at(p, offset);
    }

private:
    static FileSystem& real() { return real_file_system(); }
    bool hit(const char* op, const std::filesystem::path& p) const {
        // Folders are ignored, so one entry matches files of that name in every folder. The name
        // must be equal in full; there are no patterns.
        return faults.contains({op, display_path(p.filename())});
    }
};

}  // namespace tarv::launcher::testing
