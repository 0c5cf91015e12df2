#pragma once
// One way to bring a release's executable (a patch, a compressed download,
// the plain artifact), behind one interface: the update tries them cheapest
// first and stages what one delivers.

#include <cstdint>

#include "common/result.hpp"
#include "launcher/download/fetch.hpp"
#include "launcher/download/transfer.hpp"

namespace tarv::launcher {

class Route {
public:
    virtual ~Route() = default;

    // Downloads through `downloader` and hands the executable's bytes to
    // `out` as they come; returns how many bytes were downloaded. The
    // executable's own size and digest are `out`'s to check.
    virtual Result<std::uint64_t> deliver(const Downloader& downloader, const ChunkSink& out) const = 0;
};

}  // namespace tarv::launcher
