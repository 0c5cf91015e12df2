#include "launcher/system/file_system.hpp"

namespace tarv::launcher {
namespace {

class CollectingWriter final : public FileWriter {
public:
    CollectingWriter(FileSystem& fs, std::filesystem::path path) : fs_(fs), path_(std::move(path)) {}

    Status write(std::string_view bytes) override {
        bytes_.append(bytes);
        return {};
    }
    Status finish() override { return fs_.write_file_synced(path_, bytes_); }

private:
    FileSystem& fs_;
    std::filesystem::path path_;
    std::string bytes_;
};

}  // namespace

Result<std::unique_ptr<FileWriter>> FileSystem::create_file(const std::filesystem::path& path) {
    return std::make_unique<CollectingWriter>(*this, path);
}

}  // namespace tarv::launcher
