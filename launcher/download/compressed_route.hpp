#pragma once
// A zstd download of the executable, decoded as it arrives; with a base, a
// patch made from that build (patch_route.hpp picks which).

#include <optional>
#include <string_view>

#include "launcher/download/partial_download.hpp"
#include "launcher/download/route.hpp"
#include "launcher/release/decision.hpp"

namespace tarv::launcher {

class CompressedRoute final : public Route {
public:
    // `release_size` bounds what the frames may make (ARTIFACT_LIMIT when
    // the manifest gives none); `base` must outlive `deliver`. With
    // `partial`, the file is kept there as it comes.
    CompressedRoute(PackedDownload file, std::optional<std::uint64_t> release_size, std::string_view base = {},
                    std::optional<PartialFile> partial = std::nullopt)
        : file_(std::move(file)), release_size_(release_size), base_(base), partial_(std::move(partial)) {}

    // The file is held to its own size and digest as well as the
    // executable to its, so damaged bytes are named as such.
    Result<std::uint64_t> deliver(const Downloader& downloader, const ChunkSink& out) const override;

private:
    PackedDownload file_;
    std::optional<std::uint64_t> release_size_;
    std::string_view base_;
    std::optional<PartialFile> partial_;
};

}  // namespace tarv::launcher
