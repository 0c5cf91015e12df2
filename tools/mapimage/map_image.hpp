#pragma once
// The map's PNG decoder, for the host tools, tests and benchmarks (the
// program embeds the baked texture and decodes no PNG). It decodes on a
// thread of its own and hands the image over as RGBA row stripes, so no
// full-size RGBA copy of an 8192 x 8192 image need ever be held; the baker
// takes the whole image at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "overlay/map/map_texture.hpp"

namespace tarv {

class MapStream {
public:
    // Begins decoding at once. `png` must outlive the stream. With
    // `release_read_pages`, pages of `png` already decoded are handed back to
    // the system as decoding goes on: only for data backed by the program
    // file (the embedded map), never for heap memory.
    static std::unique_ptr<MapStream> start(std::span<const unsigned char> png, bool release_read_pages = false);

    virtual ~MapStream() = default;

    // Waits for the image header.
    virtual Result<ImageSize> size() = 0;

    // Passes every decoded stripe to `sink` in top-down order, on the calling
    // thread; fails with the decoder's error if decoding fails at any point.
    using Sink = std::function<void(int first_row, int rows, const std::uint8_t* rgba)>;
    virtual Status drain(const Sink& sink) = 0;

    // Called from the decoding thread whenever a stripe is ready or decoding
    // has ended, so a sleeping consumer can wake up for drain_ready.
    virtual void set_ready_callback(std::function<void()> callback) = 0;

    // Like drain, but passes only the stripes decoded so far and never waits.
    // Yields true once the last stripe has been passed.
    virtual Result<bool> drain_ready(const Sink& sink) = 0;
};

// Whole-image decode into 8-bit RGBA, for tests and tools.
struct RgbaImage {
    ImageSize size;
    std::vector<std::uint8_t> pixels;
};
Result<RgbaImage> decode_png_rgba(std::span<const unsigned char> png);

}  // namespace tarv
