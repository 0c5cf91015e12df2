#pragma once
// The plain artifact, as it arrives.

#include <optional>
#include <string>

#include "launcher/download/partial_download.hpp"
#include "launcher/download/route.hpp"

namespace tarv::launcher {

class FullRoute final : public Route {
public:
    // With `partial`, the download is kept there as it comes.
    explicit FullRoute(std::string location, std::optional<PartialFile> partial = std::nullopt)
        : location_(std::move(location)), partial_(std::move(partial)) {}

    Result<std::uint64_t> deliver(const Downloader& downloader, const ChunkSink& out) const override;

private:
    std::string location_;
    std::optional<PartialFile> partial_;
};

}  // namespace tarv::launcher
