#pragma once
// Files and folders for tests: whole-file reads and writes, and a scratch
// folder of the test's own.

#include <filesystem>
#include <optional>
#include <string>

namespace tarv::test {

// The file's bytes; nothing when it cannot be opened.
std::optional<std::string> read_file(const std::filesystem::path& path);
// The file's bytes, or "" when it cannot be opened: for output a test shows.
std::string read_text(const std::filesystem::path& path);
// Replaces the file (its folders made first); false when it cannot be written.
bool write_file(const std::filesystem::path& path, const std::string& bytes);

// A fresh folder under the system's temporary folder, named after the
// running test, removed with everything in it afterwards.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace tarv::test
