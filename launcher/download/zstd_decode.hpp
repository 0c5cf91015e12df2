#pragma once
// Decodes the zstd frames of a compressed download or a patch as their bytes
// arrive, into one buffer the size of the executable they make: the decoder
// keeps no window of its own (it matches against that buffer), so the peak is
// the executable once, plus the base a patch refers to.

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "launcher/download/fetch.hpp"

namespace tarv::launcher {

// Frames that need a larger window than an executable up to ARTIFACT_LIMIT
// do are refused, whatever they declare.
inline constexpr int ZSTD_WINDOW_LOG_MAX = 28;

class ZstdDecoder {
public:
    // At most `limit` bytes come out; `prefix` is the build a patch was made
    // from (empty for a compressed download) and must outlive the decoder.
    static Result<ZstdDecoder> create(std::uint64_t limit, std::string_view prefix = {});
    ZstdDecoder(ZstdDecoder&&) noexcept;
    ZstdDecoder& operator=(ZstdDecoder&&) noexcept;
    ~ZstdDecoder();

    // Decodes `input` and hands what it makes to `out`, piece by piece.
    // Errors: "damaged data: {zstd's text}", "output longer than {limit}
    // bytes", or `out`'s own.
    Status feed(std::string_view input, const ChunkSink& out);
    // Whether the input ended at the end of a frame. Error: "damaged data:
    // the input ends inside a frame".
    Status finish() const;

private:
    struct State;
    explicit ZstdDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tarv::launcher
