/*
 * Decodes a PNG into RGBA8 pixels, either whole in one call or as a stream of row stripes. The
 * stream's worker thread reads the header, then fills stripe buffers and queues them; the consumer
 * pops each stripe, passes it to its sink and returns the buffer for reuse. One mutex guards the
 * queue, the spare buffers, the header, the error and the end flags, and one condition variable
 * wakes both sides. Where no thread can be started, the same interface decodes on the caller's
 * thread. Both routes share the header checks, so the size limit is tested before pixel memory is
 * allocated.
 */
#include "tools/mapimage/map_image.hpp"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spng.h>

#include "common/memory.hpp"

namespace tarv {
namespace {

// Decoded data allowed for one image; the map needs half of it.
constexpr std::size_t MAX_DECODED_BYTES = 512u << 20;
// 32 rows of an 8192-wide image are 1 MiB: small enough that the stripes in
// flight add little to the texture's memory, large enough that each upload
// call does real work.
constexpr int STRIPE_ROWS = 32;
// Bounds the buffers of the row-by-row path: at 8192 pixels wide, three stripes of 1 MiB each. The
// worker waits once all of them are queued or in the sink.
constexpr std::size_t STRIPES_IN_FLIGHT = 3;

std::string spng_error(int code) { return spng_strerror(code); }

// Frees the context on every return path. The allocation may yield null, which the header readers
// test before using it.
struct SpngContext {
    spng_ctx* ctx = spng_ctx_new(0);
    ~SpngContext() { spng_ctx_free(ctx); }
};

// The compressed image as a stream: the streaming decoder hands the pages it
// has read back to the system, so the embedded 27 MB never all count against
// the process beside the texture.
struct PngSource {
    // A view only: the bytes must stay valid for as long as the decoder reads.
    std::span<const unsigned char> png;
    bool release = false;
    std::size_t offset = 0;
    // Everything before this offset has been handed to release_pages; it stays at or below offset.
    std::size_t released = 0;
};

// Batches the releases, so that many small reads cost one call per MiB or more.
constexpr std::size_t RELEASE_STEP = 1u << 20;

int read_png(spng_ctx*, void* user, void* dest, std::size_t length) {
    auto* source = static_cast<PngSource*>(user);
    // offset never passes the size, so the subtraction cannot wrap. A request longer than the
    // remainder fails whole, with nothing copied.
    if (length > source->png.size() - source->offset) return SPNG_IO_EOF;
    std::memcpy(dest, source->png.data() + source->offset, length);
    source->offset += length;
    if (source->release && source->offset - source->released >= RELEASE_STEP) {
        // Runs after the memcpy, so the range holds only bytes the decoder already has its own
        // copy of.
        release_pages(source->png.data() + source->released, source->offset - source->released);
        source->released = source->offset;
    }
    return 0;
}

Status check_header(spng_ctx* ctx, spng_ihdr& ihdr) {
    if (int rc = spng_get_ihdr(ctx, &ihdr); rc != 0) return fail(spng_error(rc));
    return {};
}

// Computes the RGBA8 size from a header that was already read. The limit admits 11585 x 11585
// (536,848,900 bytes) and rejects 11586 x 11586 (536,941,584). It also keeps both sides far below
// the int range, so the casts lose nothing.
Result<ImageSize> header_size(spng_ctx* ctx, const spng_ihdr& ihdr) {
    std::size_t bytes = 0;
    if (int rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &bytes); rc != 0) return fail(spng_error(rc));
    if (bytes > MAX_DECODED_BYTES) {
        return fail(fmt::format("image of {} x {} exceeds the decoding limit", ihdr.width, ihdr.height));
    }
    return ImageSize{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)};
}

Result<ImageSize> read_header(spng_ctx* ctx, std::span<const unsigned char> png, spng_ihdr& ihdr) {
    if (ctx == nullptr) return fail("out of memory");
    if (int rc = spng_set_png_buffer(ctx, png.data(), png.size()); rc != 0) return fail(spng_error(rc));
    if (auto ok = check_header(ctx, ihdr); !ok) return fail(ok.error());
    return header_size(ctx, ihdr);
}

// The context keeps a pointer to source, so source must stay in place until the last row is
// decoded.
Result<ImageSize> read_streamed_header(spng_ctx* ctx, PngSource& source, spng_ihdr& ihdr) {
    if (ctx == nullptr) return fail("out of memory");
    if (int rc = spng_set_png_stream(ctx, read_png, &source); rc != 0) return fail(spng_error(rc));
    if (auto ok = check_header(ctx, ihdr); !ok) return fail(ok.error());
    return header_size(ctx, ihdr);
}

// rows, not the vector's size, says how much is valid: the last stripe may use only part of a
// full-size buffer. An image 100 rows high gives stripes at 0, 32, 64 and 96, the last with 4
// rows.
struct Stripe {
    int first_row = 0;
    int rows = 0;
    std::vector<std::uint8_t> pixels;
};

class ThreadedMapStream final : public MapStream {
public:
    ThreadedMapStream(std::span<const unsigned char> png, bool release_read_pages)
        : png_(png), release_read_pages_(release_read_pages) {
        try {
            // Started in the body, when all members, including the mutex declared after worker_,
            // are already constructed.
            worker_ = std::thread([this] { decode(); });
        } catch (const std::system_error& e) {
            // No thread: decode on the caller's thread when it drains.
            synchronous_ = true;
        }
    }

    // Wakes a worker that waits for a buffer, then joins it, because it uses the members until it
    // returns. The ready callback can still run during the join, so whatever it refers to must
    // outlive the stream.
    ~ThreadedMapStream() override {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    Result<ImageSize> size() override {
        if (synchronous_) return decode_all_here_size();
        std::unique_lock lock(mutex_);
        // A failed header sets no header_, so finished_ is what ends the wait in that case.
        changed_.wait(lock, [&] { return header_.has_value() || finished_; });
        if (header_) return *header_;
        return fail(error_.value_or("no image header"));
    }

    Status drain(const Sink& sink) override {
        for (;;) {
            auto done = pass_stripes(sink, true);
            if (!done) return fail(done.error());
            if (*done) return {};
        }
    }

    Result<bool> drain_ready(const Sink& sink) override { return pass_stripes(sink, false); }

    // Called on the worker thread, for stripes queued and for the end of decoding after this
    // point; earlier stripes are not announced again.
    void set_ready_callback(std::function<void()> callback) override {
        std::lock_guard lock(mutex_);
        on_ready_ = std::move(callback);
    }

private:
    // Consumer side: hands over ready stripes, waiting for the next one only
    // when `wait` is set. Yields true when every stripe has been passed.
    Result<bool> pass_stripes(const Sink& sink, bool wait) {
        if (synchronous_) {
            if (done_) return true;
            done_ = true;
            auto drained = drain_here(sink);
            if (!drained) return fail(drained.error());
            return true;
        }
        for (;;) {
            Stripe stripe;
            {
                std::unique_lock lock(mutex_);
                if (wait) changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
                // The queue is checked before the end flags, so stripes decoded ahead of an error
                // still reach the sink before the error is reported.
                if (ready_.empty()) {
                    if (!finished_) return false;
                    if (error_) return fail(*error_);
                    return true;
                }
                stripe = std::move(ready_.front());
                ready_.pop_front();
            }
            // Runs without the lock, so the worker keeps decoding during a slow sink. The pixels
            // are valid only until the sink returns, since the buffer is then reused.
            sink(stripe.first_row, stripe.rows, stripe.pixels.data());
            {
                std::lock_guard lock(mutex_);
                spare_.push_back(std::move(stripe.pixels));
            }
            changed_.notify_all();
            // A waiting call passes one stripe and lets drain loop; a non-waiting call goes on
            // until the queue is empty.
            if (wait) return false;
        }
    }

    // Producer side. Interlaced images arrive in passes, so they are decoded
    // whole and then cut into stripes; the map itself is not interlaced.
    void decode() {
        SpngContext ctx;
        spng_ihdr ihdr{};
        PngSource source{png_, release_read_pages_};
        auto header = read_streamed_header(ctx.ctx, source, ihdr);
        {
            std::lock_guard lock(mutex_);
            if (header)
                header_ = *header;
            else
                error_ = header.error();
        }
        changed_.notify_all();
        if (!header) return finish();

        const std::size_t row_bytes = static_cast<std::size_t>(header->width) * 4;
        if (ihdr.interlace_method != 0) {
            // Starts again from the first byte with a context of its own; these stripes are copies
            // and do not count against STRIPES_IN_FLIGHT.
            auto image = decode_png_rgba(png_);
            if (!image) return finish(image.error());
            for (int row = 0; row < header->height; row += STRIPE_ROWS) {
                const int rows = std::min(STRIPE_ROWS, header->height - row);
                const auto* first = image->pixels.data() + row * row_bytes;
                push(Stripe{row, rows, std::vector<std::uint8_t>(first, first + rows * row_bytes)});
            }
            return finish();
        }
        // With the progressive flag this call only prepares decoding, hence the null buffer; the
        // rows come from spng_decode_row.
        int rc = spng_decode_image(ctx.ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE);
        if (rc != 0) return finish(spng_error(rc));

        int row = 0;
        while (row < header->height) {
            const int rows = std::min(STRIPE_ROWS, header->height - row);
            // Full size even for a short last stripe, so every buffer can serve any later stripe.
            auto pixels = take_buffer(row_bytes * STRIPE_ROWS);
            if (!pixels) return finish();  // cancelled
            for (int r = 0; r < rows; ++r) {
                rc = spng_decode_row(ctx.ctx, pixels->data() + r * row_bytes, row_bytes);
                // The library reports the final row with SPNG_EOI instead of 0. For 8192 rows that
                // is row 8160, r 31: 8160 + 31 + 1 = 8192. On an earlier row the code counts as an
                // error.
                if (rc != 0 && !(rc == SPNG_EOI && row + r + 1 == header->height)) {
                    return finish(spng_error(rc));
                }
            }
            push(Stripe{row, rows, std::move(*pixels)});
            row += rows;
        }
        finish();
    }

    // Prefers a returned buffer, allocates while under the limit, and otherwise blocks until the
    // consumer returns one. Yields nothing once the stream is being destroyed.
    std::optional<std::vector<std::uint8_t>> take_buffer(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || !spare_.empty() || allocated_ < STRIPES_IN_FLIGHT; });
        if (cancelled_) return std::nullopt;
        if (!spare_.empty()) {
            auto buffer = std::move(spare_.back());
            spare_.pop_back();
            return buffer;
        }
        ++allocated_;
        return std::vector<std::uint8_t>(bytes);
    }

    void push(Stripe stripe) {
        std::function<void()> on_ready;
        {
            std::lock_guard lock(mutex_);
            ready_.push_back(std::move(stripe));
            // Copied under the lock but called after it is released, so the callback may itself
            // call drain_ready or set_ready_callback without deadlock.
            on_ready = on_ready_;
        }
        changed_.notify_all();
        if (on_ready) on_ready();
    }

    // Every way out of decode ends here, as waiting consumers rely on finished_. The first error
    // is kept.
    void finish(std::optional<std::string> error = std::nullopt) {
        std::function<void()> on_ready;
        {
            std::lock_guard lock(mutex_);
            if (error && !error_) error_ = std::move(error);
            finished_ = true;
            on_ready = on_ready_;
        }
        changed_.notify_all();
        if (on_ready) on_ready();
    }

    Result<ImageSize> decode_all_here_size() {
        SpngContext ctx;
        spng_ihdr ihdr{};
        return read_header(ctx.ctx, png_, ihdr);
    }

    Status drain_here(const Sink& sink) {
        auto image = decode_png_rgba(png_);
        if (!image) return fail(image.error());
        const std::size_t row_bytes = static_cast<std::size_t>(image->size.width) * 4;
        for (int row = 0; row < image->size.height; row += STRIPE_ROWS) {
            const int rows = std::min(STRIPE_ROWS, image->size.height - row);
            sink(row, rows, image->pixels.data() + row * row_bytes);
        }
        return {};
    }

    std::span<const unsigned char> png_;
    bool release_read_pages_ = false;
    std::thread worker_;
    bool synchronous_ = false;
    // Used only without a worker: the image is passed once, and later calls report completion.
    bool done_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<ImageSize> header_;
    std::optional<std::string> error_;
    std::deque<Stripe> ready_;
    std::function<void()> on_ready_;
    std::vector<std::vector<std::uint8_t>> spare_;
    // Counts buffers ever created, not those in use; it does not go down, since buffers circulate
    // through spare_.
    std::size_t allocated_ = 0;
    bool finished_ = false;
    bool cancelled_ = false;
};

}  // namespace

// The stream keeps only the span, so the PNG bytes must outlive it.
std::unique_ptr<MapStream> MapStream::start(std::span<const unsigned char> png, bool release_read_pages) {
    return std::make_unique<ThreadedMapStream>(png, release_read_pages);
}

Result<RgbaImage> decode_png_rgba(std::span<const unsigned char> png) {
    SpngContext ctx;
    spng_ihdr ihdr{};
    auto size = read_header(ctx.ctx, png, ihdr);
    if (!size) return fail(size.error());
    RgbaImage image{*size, {}};
    // Widened before multiplying, so the product is not computed in int; header_size has already
    // capped it at 512 MiB.
    image.pixels.resize(static_cast<std::size_t>(size->width) * size->height * 4);
    if (int rc = spng_decode_image(ctx.ctx, image.pixels.data(), image.pixels.size(), SPNG_FMT_RGBA8, 0); rc != 0) {
        return fail(spng_error(rc));
    }
    return image;
}

}  // namespace tarv
