#include "launcher/install/install_id.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <sodium.h>

#include "launcher/install/install_layout.hpp"

namespace tarv::launcher {
namespace {

bool is_id(std::string_view text) {
    return text.size() == INSTALL_ID_DIGITS &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Result<std::string> install_id(FileSystem& fs, const std::filesystem::path& install_dir) {
    const auto path = install_dir / INSTALL_ID_FILE;
    if (auto kept = fs.read_file(path, INSTALL_ID_DIGITS + 1); kept && is_id(*kept)) return std::move(*kept);
    if (sodium_init() < 0) return fail("install id: no random source");
    std::array<unsigned char, INSTALL_ID_DIGITS / 2> bits{};
    randombytes_buf(bits.data(), bits.size());
    std::string id;
    for (const auto b : bits) id += fmt::format("{:02x}", b);
    // Only an id that is on disk counts: one made afresh at each start would
    // sooner or later land every install inside any share.
    const auto staging = install_dir / STAGING_DIR;
    const bool made_staging = !fs.exists(staging);
    if (auto made = fs.create_directories(staging); !made) return fail(fmt::format("install id: {}", made.error()));
    const auto staged = staging / STAGED_INSTALL_ID_FILE;
    Status kept = fs.write_file_synced(staged, id);
    if (kept) kept = fs.rename_replacing(staged, path);
    if (!kept) (void)fs.remove_file(staged);
    if (made_staging) (void)fs.remove_empty_folder(staging);
    if (!kept) return fail(fmt::format("install id: {}", kept.error()));
    return id;
}

}  // namespace tarv::launcher
