#pragma once
// The patch for the installed build, when the release has one.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "launcher/download/route.hpp"
#include "launcher/release/decision.hpp"
#include "launcher/system/file_system.hpp"

namespace tarv::launcher {

class PatchRoute final : public Route {
public:
    // The patch of `patches` made from the executable at `installed`, which
    // is read through `fs` once, into the one buffer the decoder refers to.
    // The error says why none applies.
    static Result<PatchRoute> choose(FileSystem& fs, const std::filesystem::path& installed,
                                     std::span<const PackedDownload> patches,
                                     std::optional<std::uint64_t> release_size);

    Result<std::uint64_t> deliver(const Downloader& downloader, const ChunkSink& out) const override;

private:
    PatchRoute(PackedDownload patch, std::string base, std::optional<std::uint64_t> release_size)
        : patch_(std::move(patch)), base_(std::move(base)), release_size_(release_size) {}

    PackedDownload patch_;
    std::string base_;
    std::optional<std::uint64_t> release_size_;
};

}  // namespace tarv::launcher
