/*
 * Passes each piece the downloader hands over on to the caller's sink and counts its bytes, so the
 * total returned is what was downloaded.
 */
#include "launcher/download/full_route.hpp"

namespace tarv::launcher {

Result<std::uint64_t> FullRoute::deliver(const Downloader& downloader, const ChunkSink& out) const {
    std::uint64_t bytes = 0;
    const ChunkSink sink = [&](std::string_view piece) {
        bytes += piece.size();
        return out(piece);
    };
    if (auto got = downloader.download(location_, sink, partial_ ? &*partial_ : nullptr); !got)
        return std::unexpected(std::move(got.error()));
    return bytes;
}

}  // namespace tarv::launcher
