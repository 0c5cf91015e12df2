#pragma once
// The plain artifact, as it arrives.

#include <optional>
#include <string>

#include "launcher/download/route.hpp"

namespace tarv::launcher {

class FullRoute final : public Route {
public:
    FullRoute(std::string location, std::optional<std::uint64_t> size) : location_(std::move(location)), size_(size) {}

    Result<std::uint64_t> deliver(const Downloader& downloader, const ChunkSink& out) const override;

private:
    std::string location_;
    std::optional<std::uint64_t> size_;
};

}  // namespace tarv::launcher
