/*
 * Streams zstd data into one fixed buffer and passes each newly decoded stretch to a sink.
 * create() sets the decoder up and reserves the buffer, feed() takes the input piece by piece in
 * order, and finish() is asked after the last piece. State carries the write position and zstd's
 * last hint from call to call, so a frame may be split between pieces at any byte. After an error
 * from feed() the rest of that input stays undecoded.
 */
#include "launcher/download/zstd_decode.hpp"

#include <algorithm>
#include <new>
#include <string>

#include <fmt/format.h>

// ZSTD_d_stableOutBuffer is in the advanced part of the API.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

namespace tarv::launcher {

struct ZstdDecoder::State {
    struct FreeContext {
        void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
    };
    std::unique_ptr<ZSTD_DCtx, FreeContext> dctx;
    // Not zeroed: a page the output never reaches is never touched.
    std::unique_ptr<char[]> buffer;
    // zstd must get this same struct, unchanged, on each call: with a stable output buffer it
    // looks back at earlier output through it, so zstd alone moves pos.
    ZSTD_outBuffer out{};
    std::uint64_t limit = 0;
    bool started = false;
    // zstd's last hint: 0 once a frame is complete and flushed.
    std::size_t hint = 1;
};

ZstdDecoder::ZstdDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because unique_ptr needs that to delete it. A moved-from
// decoder holds no state and must not be fed or finished.
ZstdDecoder::ZstdDecoder(ZstdDecoder&&) noexcept = default;
ZstdDecoder& ZstdDecoder::operator=(ZstdDecoder&&) noexcept = default;
ZstdDecoder::~ZstdDecoder() = default;

Result<ZstdDecoder> ZstdDecoder::create(std::uint64_t limit, std::string_view prefix) {
    auto state = std::make_unique<State>();
    state->dctx.reset(ZSTD_createDCtx());
    if (!state->dctx) return fail("zstd: cannot create a decoder");
    const auto check = [](std::size_t code, std::string_view step) -> Status {
        if (ZSTD_isError(code)) return fail(fmt::format("zstd: {}: {}", step, ZSTD_getErrorName(code)));
        return {};
    };
    ZSTD_DCtx* dctx = state->dctx.get();
    // 2^28 is the first power of two above ARTIFACT_LIMIT: 2^27 is 134,217,728 and falls short of
    // 157,286,400.
    if (auto set = check(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_MAX), "window limit");
        !set) {
        return std::unexpected(std::move(set.error()));
    }
    // The output buffer is the window: no second copy of it inside zstd.
    if (auto set = check(ZSTD_DCtx_setParameter(dctx, ZSTD_d_stableOutBuffer, 1), "stable output"); !set) {
        return std::unexpected(std::move(set.error()));
    }
    if (!prefix.empty()) {
        // Referenced, not copied: the base is in memory once.
        if (auto set = check(ZSTD_DCtx_refPrefix(dctx, prefix.data(), prefix.size()), "base"); !set) {
            return std::unexpected(std::move(set.error()));
        }
    }
    const std::uint64_t capacity = std::min(limit, ARTIFACT_LIMIT);
    // A limit of 0 still gets one real byte to point at, while the size given to zstd stays 0, so
    // a single decoded byte is already too long.
    state->buffer.reset(new (std::nothrow) char[capacity == 0 ? 1 : capacity]);
    if (!state->buffer) return fail(fmt::format("cannot reserve {} bytes for the decoded executable", capacity));
    state->out = ZSTD_outBuffer{state->buffer.get(), static_cast<std::size_t>(capacity), 0};
    state->limit = capacity;
    return ZstdDecoder(std::move(state));
}

Status ZstdDecoder::feed(std::string_view input, const ChunkSink& out) {
    State& s = *state_;
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    if (!input.empty()) s.started = true;
    while (in.pos < in.size) {
        const std::size_t before_in = in.pos;
        const std::size_t before_out = s.out.pos;
        const std::size_t hint = ZSTD_decompressStream(s.dctx.get(), &s.out, &in);
        if (ZSTD_isError(hint)) {
            if (ZSTD_getErrorCode(hint) == ZSTD_error_dstSize_tooSmall) {
                return fail(fmt::format("output longer than {} bytes", s.limit));
            }
            return fail(fmt::format("damaged data: {}", ZSTD_getErrorName(hint)));
        }
        s.hint = hint;
        if (s.out.pos > before_out) {
            const char* base = static_cast<const char*>(s.out.dst);
            // With before_out at 1,000 and pos now 1,500, the sink sees the 500 bytes from offset
            // 1,000.
            if (auto taken = out(std::string_view(base + before_out, s.out.pos - before_out)); !taken) return taken;
        }
        if (in.pos == before_in && s.out.pos == before_out) {
            // No progress with input left: only a full buffer stops zstd.
            if (s.out.pos == s.out.size) return fail(fmt::format("output longer than {} bytes", s.limit));
            return fail("damaged data: the decoder made no progress");
        }
    }
    return {};
}

Status ZstdDecoder::finish() const {
    // Empty input never sets started, so a download of no bytes fails here too.
    if (!state_->started || state_->hint != 0) return fail("damaged data: the input ends inside a frame");
    return {};
}

}  // namespace tarv::launcher
