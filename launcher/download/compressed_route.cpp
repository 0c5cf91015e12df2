/*
 * Downloads a zstd file and passes each piece through three steps: count it against the expected
 * size, hash it, decode it into `out`. After the transfer come the exact size, the digest and the
 * decoder's own end check, and the result is the number of compressed bytes. Decoded data can
 * reach `out` before the digest is compared, so it must not be used until this returns success.
 */
#include "launcher/download/compressed_route.hpp"

#include <fmt/format.h>

#include "launcher/download/sha256.hpp"
#include "launcher/download/zstd_decode.hpp"

namespace tarv::launcher {

Result<std::uint64_t> CompressedRoute::deliver(const Downloader& downloader, const ChunkSink& out) const {
    const std::string_view what = base_.empty() ? "compressed download" : "patch";
    auto decoder = ZstdDecoder::create(release_size_.value_or(ARTIFACT_LIMIT), base_);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    auto sha = Sha256::create();
    if (!sha) return std::unexpected(std::move(sha.error()));
    std::uint64_t bytes = 0;
    const ChunkSink sink = [&](std::string_view piece) -> Status {
        bytes += piece.size();
        // Past its size the file has failed already; the rest is not taken.
        if (bytes > file_.size) {
            return fail(fmt::format("{} size mismatch: expected {}, received more", what, file_.size));
        }
        if (auto hashed = sha->update(piece); !hashed) return hashed;
        return decoder->feed(piece, out);
    };
    if (auto got = downloader.download(file_.location, sink, partial_ ? &*partial_ : nullptr); !got) {
        return std::unexpected(std::move(got.error()));
    }
    // The sink catches excess bytes; this catches a transfer that ended short.
    if (bytes != file_.size) {
        return fail(fmt::format("{} size mismatch: expected {}, received {}", what, file_.size, bytes));
    }
    auto digest = sha->finish_hex();
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (!digests_match(*digest, file_.sha256)) {
        return fail(fmt::format("{} checksum did not match the release manifest: expected {}, received {}", what,
                                file_.sha256, *digest));
    }
    // Asked last, so that a short or altered file that decoded this far is reported by its size or
    // checksum rather than as an unfinished stream.
    if (auto ended = decoder->finish(); !ended) return std::unexpected(std::move(ended.error()));
    return bytes;
}

}  // namespace tarv::launcher
