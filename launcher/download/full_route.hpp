#pragma once
// The plain artifact, as it arrives.

#include <string>

#include "launcher/download/route.hpp"

namespace tarv::launcher {

class FullRoute final : public Route {
public:
    explicit FullRoute(std::string location) : location_(std::move(location)) {}

    Result<std::uint64_t> deliver(const Downloader& downloader, const ChunkSink& out) const override;

private:
    std::string location_;
};

}  // namespace tarv::launcher
