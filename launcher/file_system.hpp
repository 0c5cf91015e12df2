#pragma once
// Every file operation of the launcher goes through this interface, so a test
// can make any single step fail and look at what is left behind. Errors are
// the operating system's text unless a method says otherwise.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarv::launcher {

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // True when the file system can report the path's metadata.
    virtual bool exists(const std::filesystem::path& path) = 0;

    // Creates the folder and any missing parents; an existing folder is fine.
    virtual Status create_directories(const std::filesystem::path& path) = 0;

    // Creates or empties the file, writes all bytes and makes the system flush
    // data and metadata to the device. Errors name the step and the path:
    // "create {path}: …", "write {path}: …", "flush {path}: …".
    virtual Status write_file_synced(const std::filesystem::path& path, std::string_view bytes) = 0;

    // Lets everyone run the file (mode 0755); nothing to do on Windows.
    virtual Status make_executable(const std::filesystem::path& path) = 0;

    virtual Status remove_file(const std::filesystem::path& path) = 0;

    // Renames, replacing an existing destination.
    virtual Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

    // Reads at most `max_bytes` bytes from the start of the file.
    virtual Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) = 0;

    // Creates the file only when it does not exist yet, then writes `content`
    // (a failed write is ignored). False when the file was not created.
    virtual bool create_new_file(const std::filesystem::path& path, std::string_view content) = 0;

    // Appends to the file, creating it when missing.
    virtual Status append_file(const std::filesystem::path& path, std::string_view bytes) = 0;
};

FileSystem& real_file_system();

}  // namespace tarv::launcher
