/*
 * Supplies the default piecewise writers of `FileSystem`. Both gather the pieces in memory and
 * touch the file only at `finish`, through the virtual whole-file calls, so a derived file
 * system's own behaviour applies to them too.
 */
#include "launcher/system/file_system.hpp"

#include <fmt/format.h>

#include "launcher/system/native_string.hpp"

namespace tarv::launcher {
namespace {

class CollectingWriter final : public FileWriter {
public:
    // Keeps a reference, so the file system must outlive the writer.
    CollectingWriter(FileSystem& fs, std::filesystem::path path) : fs_(fs), path_(std::move(path)) {}

    Status write(std::string_view bytes) override {
        bytes_.append(bytes);
        return {};
    }
    // Dropping the writer without this call writes nothing at all.
    Status finish() override { return fs_.write_file_synced(path_, bytes_); }

private:
    FileSystem& fs_;
    std::filesystem::path path_;
    std::string bytes_;
};

// The same, appended to the file at `finish`.
class AppendingWriter final : public FileWriter {
public:
    AppendingWriter(FileSystem& fs, std::filesystem::path path) : fs_(fs), path_(std::move(path)) {}

    Status write(std::string_view bytes) override {
        bytes_.append(bytes);
        return {};
    }
    Status finish() override {
        // The step and path are added here because `append_file` promises no such prefix, whereas
        // `write_file_synced` names them itself.
        if (auto appended = fs_.append_file(path_, bytes_); !appended) {
            return fail(fmt::format("write {}: {}", display_path(path_), appended.error()));
        }
        return {};
    }

private:
    FileSystem& fs_;
    std::filesystem::path path_;
    std::string bytes_;
};

}  // namespace

Result<std::unique_ptr<FileWriter>> FileSystem::create_file(const std::filesystem::path& path) {
    return std::make_unique<CollectingWriter>(*this, path);
}

// The offset is ignored: the bytes go to whatever end the file has at `finish`, and nothing is cut
// off.
Result<std::unique_ptr<FileWriter>> FileSystem::open_file_at(const std::filesystem::path& path, std::uint64_t) {
    return std::make_unique<AppendingWriter>(*this, path);
}

}  // namespace tarv::launcher
