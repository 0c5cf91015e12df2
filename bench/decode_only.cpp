// The floor for "start to map uploaded": decoding the embedded map alone.
// Usage: bench-decode [spng-stream|spng-whole|libpng|stb|deflate-floor]
// deflate-floor is no decoder but the least any PNG route must do: one
// libdeflate inflate of the image data (no unfiltering) and the RGB to RGBA
// expansion.
// Prints "decode <mode> <seconds>" and a checksum so no work is skipped.

#include <libdeflate.h>
#include <png.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "overlay/assets/assets.hpp"
#include "tools/mapimage/map_image.hpp"

namespace {

// Reads one byte in every 4093, so the sum costs little beside a decode. Since 4093 leaves 1 when
// divided by 4, successive samples step through the R, G, B and A bytes instead of staying on one
// channel. Overflow wraps, and an empty buffer gives 0.
std::uint64_t checksum(const std::uint8_t* data, std::size_t size) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < size; i += 4093) sum = sum * 31 + data[i];
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "spng-stream";
    const auto png = tarv::assets::gateway_map_png();
    // The clock starts before the mode is chosen, so allocations, checksums and the freeing of
    // each branch's buffers all count in the printed time.
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t sum = 0;

    if (mode == "spng-stream") {
        auto stream = tarv::MapStream::start(png);
        // Sums are added per band, and each band samples from its own first byte, so the total
        // depends on how the rows are split and need not equal that of the whole-image modes. The
        // size takes rows as 8192 pixels wide: 64 rows make 2 MiB.
        auto drained = stream->drain([&](int, int rows, const std::uint8_t* rgba) {
            sum += checksum(rgba, static_cast<std::size_t>(rows) * 8192 * 4);
        });
        if (!drained) return std::fprintf(stderr, "%s\n", drained.error().c_str()), 1;
    } else if (mode == "spng-whole") {
        auto image = tarv::decode_png_rgba(png);
        if (!image) return std::fprintf(stderr, "%s\n", image.error().c_str()), 1;
        sum = checksum(image->pixels.data(), image->pixels.size());
    } else if (mode == "libpng") {
        png_image image;
        // libpng's simplified API wants the struct zeroed and the version set before the first
        // call.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return 1;
        // Set after the header is read, which fills in the file's own format, and before
        // PNG_IMAGE_SIZE, which depends on it.
        image.format = PNG_FORMAT_RGBA;
        std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 1;
        sum = checksum(pixels.data(), pixels.size());
    } else if (mode == "stb") {
        int w = 0, h = 0, n = 0;
        stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
        if (pixels == nullptr) return 1;
        sum = checksum(pixels, static_cast<std::size_t>(w) * h * 4);
        stbi_image_free(pixels);
    } else if (mode == "deflate-floor") {
        const auto be32 = [&](std::size_t at) {
            return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
                   std::uint32_t{png[at + 3]};
        };
        // The 8-byte signature and the first chunk's length and type come first, so IHDR's width
        // lies at byte 16 and its height at 20.
        const std::uint32_t width = be32(16), height = be32(20);
        std::vector<std::uint8_t> zlib;
        // A chunk is length, type, data and CRC, so it takes 12 bytes more than its data: a
        // 13-byte IHDR at 8 puts the next chunk at 33. IDAT pieces are joined because together
        // they form one zlib stream.
        for (std::size_t at = 8; at + 12 <= png.size();) {
            const std::uint32_t length = be32(at);
            if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) zlib.insert(zlib.end(), &png[at + 8], &png[at + 8] + length);
            at += 12 + length;
        }
        // Each row starts with its filter-type byte, then three bytes per pixel: 24577 bytes for a
        // width of 8192.
        const std::size_t row_bytes = 1 + static_cast<std::size_t>(width) * 3;
        std::vector<std::uint8_t> filtered(row_bytes * height);
        libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
        // With no pointer for the actual size, libdeflate succeeds only if the output fills the
        // buffer exactly.
        const auto rc =
            libdeflate_zlib_decompress(inflater, zlib.data(), zlib.size(), filtered.data(), filtered.size(), nullptr);
        libdeflate_free_decompressor(inflater);
        if (rc != LIBDEFLATE_SUCCESS) return std::fprintf(stderr, "inflate failed (%d)\n", static_cast<int>(rc)), 1;
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
        for (std::uint32_t y = 0; y < height; ++y) {
            // The 1 skips the filter byte.
            const std::uint8_t* in = filtered.data() + y * row_bytes + 1;
            std::uint8_t* out = rgba.data() + static_cast<std::size_t>(y) * width * 4;
            for (std::uint32_t x = 0; x < width; ++x) {
                out[4 * x] = in[3 * x];
                out[4 * x + 1] = in[3 * x + 1];
                out[4 * x + 2] = in[3 * x + 2];
                out[4 * x + 3] = 255;
            }
        }
        sum = checksum(rgba.data(), rgba.size());
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("decode %.*s %.3f checksum %llu\n", static_cast<int>(mode.size()), mode.data(), seconds,
                static_cast<unsigned long long>(sum));
    return 0;
}
