#include "launcher/install/retired_keys.hpp"

#include <algorithm>

#include "launcher/install/install_layout.hpp"

namespace tarv::launcher {
namespace {

constexpr std::uint64_t RECORD_LIMIT = 4096;

bool is_key_id(std::string_view text) {
    return text.size() == 16 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::vector<std::string> read_record(FileSystem& fs, const std::filesystem::path& path) {
    std::vector<std::string> ids;
    auto bytes = fs.read_file(path, RECORD_LIMIT);
    if (!bytes) return ids;
    std::string_view text = *bytes;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        if (is_key_id(text.substr(0, end))) ids.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return ids;
}

void write_record(FileSystem& fs, const std::filesystem::path& install_dir, std::string_view name,
                  const std::vector<std::string>& ids) {
    std::string text;
    for (const auto& id : ids) text += id + "\n";
    if (!fs.create_directories(install_dir / STAGING_DIR)) return;
    const auto staged = install_dir / STAGING_DIR / (std::string(name) + ".download");
    if (!fs.write_file_synced(staged, text)) return;
    if (!fs.rename_replacing(staged, install_dir / name)) (void)fs.remove_file(staged);
}

}  // namespace

std::vector<std::string> retired_keys(FileSystem& fs, const std::filesystem::path& install_dir) {
    const auto first = read_record(fs, install_dir / RETIRED_KEYS_FILE);
    const auto second = read_record(fs, install_dir / RETIRED_KEYS_COPY_FILE);
    auto all = first;
    for (const auto& id : second) {
        if (std::ranges::find(all, id) == all.end()) all.push_back(id);
    }
    if (all.size() != first.size()) write_record(fs, install_dir, RETIRED_KEYS_FILE, all);
    if (all.size() != second.size()) write_record(fs, install_dir, RETIRED_KEYS_COPY_FILE, all);
    return all;
}

void retire_key(FileSystem& fs, const std::filesystem::path& install_dir, std::string_view key_id) {
    for (const auto name : {FLOOR_FILE, VERSION_FILE}) {
        const auto path = install_dir / name;
        if (fs.exists(path) && !fs.remove_file(path)) return;
    }
    auto ids = retired_keys(fs, install_dir);
    if (std::ranges::find(ids, key_id) == ids.end()) ids.emplace_back(key_id);
    write_record(fs, install_dir, RETIRED_KEYS_FILE, ids);
    write_record(fs, install_dir, RETIRED_KEYS_COPY_FILE, ids);
}

}  // namespace tarv::launcher
