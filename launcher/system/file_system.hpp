#pragma once
// Every file operation of the launcher goes through this interface, so a test
// can make any single step fail and look at what is left behind. Errors are
// the operating system's text unless a method says otherwise.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tarv::launcher {

// An exclusive lock that the operating system holds on an open file for this
// process. The system drops it when the process ends, however it ends, so a
// lock file left by a killed launcher locks nothing.
class FileLock {
public:
    virtual ~FileLock() = default;

    // Deletes the lock file, but only while its name still refers to the file
    // this lock holds (a file that someone else put under that name since
    // stays), then drops the lock. Failures are ignored; later calls do
    // nothing.
    virtual void remove_and_unlock() = 0;

    // True when the file was there before and nobody held it: a lock file
    // that a launcher which ended without releasing it left behind.
    bool took_over() const { return took_over_; }

protected:
    explicit FileLock(bool took_over) : took_over_(took_over) {}

private:
    bool took_over_;
};

// A file written piece by piece, such as a download as it arrives.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    // Errors: "write {path}: …".
    virtual Status write(std::string_view bytes) = 0;
    // Makes the system flush data and metadata to the device and closes the
    // file. Errors: "flush {path}: …", "close {path}: …". A writer dropped
    // without `finish` closes the file and leaves what was written.
    virtual Status finish() = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // True when the file system can report the path's metadata.
    virtual bool exists(const std::filesystem::path& path) = 0;

    // Creates the folder and any missing parents; an existing folder is fine.
    virtual Status create_directories(const std::filesystem::path& path) = 0;

    // Creates the file anew, writes all bytes and makes the system flush
    // data and metadata to the device. Whatever had the name (a link planted
    // there included) is replaced, never written through. Errors name the step and the path:
    // "create {path}: …", "write {path}: …", "flush {path}: …".
    virtual Status write_file_synced(const std::filesystem::path& path, std::string_view bytes) = 0;

    // Creates the file anew, as above, to write it piece by piece. Errors:
    // "create {path}: …". This default keeps the pieces in memory and hands
    // them to write_file_synced at `finish`, so a test's file system that
    // fails writes fails these too; the real ones write as the pieces come.
    virtual Result<std::unique_ptr<FileWriter>> create_file(const std::filesystem::path& path);

    // Lets everyone run the file (mode 0755); nothing to do on Windows.
    virtual Status make_executable(const std::filesystem::path& path) = 0;

    virtual Status remove_file(const std::filesystem::path& path) = 0;

    // Removes the folder only when it is empty.
    virtual Status remove_empty_folder(const std::filesystem::path& path) = 0;

    // Renames, replacing an existing destination in one step, and makes the
    // new name durable before it returns.
    virtual Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

    // Reads at most `max_bytes` bytes from the start of a regular file. Pipes,
    // devices and folders are refused before a byte is read, so no read waits
    // for a writer or runs for ever.
    virtual Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) = 0;

    // Opens or creates the file and takes the system's exclusive lock on it
    // without waiting, then replaces its content with `content` (a failed
    // write is ignored). Null when the file cannot be opened or another
    // process holds the lock.
    virtual std::unique_ptr<FileLock> lock_file(const std::filesystem::path& path, std::string_view content) = 0;

    // Appends to the file, creating it when missing.
    virtual Status append_file(const std::filesystem::path& path, std::string_view bytes) = 0;

    // The names of the folder's entries, files and folders alike, in no
    // particular order.
    virtual Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& path) = 0;

    // The length of a regular file; a link is not followed, and anything but
    // a regular file is refused ("not a regular file").
    virtual Result<std::uint64_t> file_size(const std::filesystem::path& path) = 0;

    // Reads at most `max_bytes` bytes of a regular file from `offset` on
    // (fewer at its end), as read_file does from the start.
    virtual Result<std::string> read_file_at(const std::filesystem::path& path, std::uint64_t offset,
                                             std::uint64_t max_bytes) = 0;

    // Opens the existing regular file to write on from `offset`, cutting off
    // what lies past it; a link is not followed, and a file shorter than
    // `offset` is refused. Errors: "open {path}: …". This default keeps the
    // pieces in memory and hands them to append_file at `finish` (the caller
    // gives the file's length as `offset`), so a test's file system that
    // fails appends fails these too; the real ones write as the pieces come.
    virtual Result<std::unique_ptr<FileWriter>> open_file_at(const std::filesystem::path& path, std::uint64_t offset);
};

FileSystem& real_file_system();

}  // namespace tarv::launcher
