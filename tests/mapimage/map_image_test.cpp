/*
 * Encodes synthetic PNGs with libspng and checks that MapStream decodes them to the expected RGBA
 * rows, reports damage as an error and can be dropped early. Each pixel's colour follows from its
 * position, so a misplaced row or swapped channel shows up as a wrong value. A stream is started
 * on the PNG bytes, may be asked for its size, and is then drained through a callback that
 * receives stripes of rows. The whole-image decoder is held to the same output as the stream.
 */
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <vector>

#include "tools/mapimage/map_image.hpp"

namespace {

// A small RGB PNG whose pixel (x, y) is (x, y, x ^ y).
std::vector<unsigned char> make_png(std::uint32_t width, std::uint32_t height, bool interlaced = false) {
    // Three tightly packed bytes per pixel, because SPNG_FMT_PNG below takes the rows in the PNG's
    // own format, here 8-bit RGB. Coordinates above 255 keep only their low byte, so row 256 has
    // green 0 again.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = static_cast<unsigned char>(x ^ y);
        }
    }
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Has to be set before encoding; the finished file is then fetched with spng_get_png_buffer
    // instead of going to a stream.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    ihdr.interlace_method = interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
    spng_set_ihdr(ctx, &ihdr);
    EXPECT_EQ(spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    std::size_t size = 0;
    int error = 0;
    auto* data = static_cast<unsigned char*>(spng_get_png_buffer(ctx, &size, &error));
    // The fetched buffer belongs to the caller, so it is copied into the vector and then released
    // with free; freeing the context does not do that.
    std::vector<unsigned char> png(data, data + size);
    free(data);
    spng_ctx_free(ctx);
    return png;
}

// Drains a stream into one RGBA image, checking that stripes arrive in order
// and cover every row exactly once.
tarv::Result<std::vector<std::uint8_t>> drain_all(tarv::MapStream& stream, int width, int height) {
    // width and height must be the image's real size, since the copies below are placed by them.
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height * 4);
    int next_row = 0;
    auto drained = stream.drain([&](int first_row, int rows, const std::uint8_t* rgba) {
        EXPECT_EQ(first_row, next_row);
        std::copy(rgba, rgba + static_cast<std::size_t>(rows) * width * 4,
                  image.begin() + static_cast<std::ptrdiff_t>(first_row) * width * 4);
        next_row = first_row + rows;
    });
    // A failed drain may have stopped early, so its error is returned before the row count is
    // checked.
    if (!drained) return tarv::fail(drained.error());
    EXPECT_EQ(next_row, height);
    return image;
}

TEST(MapStream, DecodesEveryRowToOpaqueRgba) {
    // 300 rows: several full stripes and a short last one; interlaced input
    // takes the whole-image path.
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        const auto png = make_png(37, 300, interlaced);
        auto stream = tarv::MapStream::start(png);
        auto size = stream->size();
        ASSERT_TRUE(size.has_value()) << size.error();
        EXPECT_EQ(size->width, 37);
        EXPECT_EQ(size->height, 300);
        auto image = drain_all(*stream, 37, 300);
        ASSERT_TRUE(image.has_value()) << image.error();
        // Row 299 checks the wrap: its green is 299 - 256 = 43, and at x = 36 its blue is the low
        // byte of 36 ^ 299 = 271, which is 15.
        for (int y : {0, 63, 64, 150, 299}) {
            for (int x : {0, 5, 36}) {
                const auto* p = &(*image)[(static_cast<std::size_t>(y) * 37 + x) * 4];
                EXPECT_EQ(p[0], x);
                EXPECT_EQ(p[1], static_cast<std::uint8_t>(y));
                EXPECT_EQ(p[2], static_cast<std::uint8_t>(x ^ y));
                EXPECT_EQ(p[3], 255);
            }
        }
    }
}

TEST(MapStream, DamagedImagesFailWithTheDecodersReason) {
    const auto good = make_png(64, 200);

    auto not_png = good;
    not_png[1] = 'X';  // signature
    auto truncated =
        std::vector<unsigned char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    auto bad_data = good;
    // The file ends with a 12-byte IEND chunk, preceded by the 4-byte CRC of the image data, so 30
    // bytes from the end lies before both.
    bad_data[bad_data.size() - 30] ^= 0xFF;  // inside the image data: CRC mismatch

    for (const auto* png : {&not_png, &truncated, &bad_data}) {
        auto stream = tarv::MapStream::start(*png);
        auto size = stream->size();
        // Damage may surface while reading the header or only while decoding rows, so the outcome
        // is the error of whichever step fails first. The sink ignores its rows because only the
        // error matters.
        tarv::Status outcome = size ? stream->drain([](int, int, const std::uint8_t*) {}) : tarv::fail(size.error());
        ASSERT_FALSE(outcome.has_value());
        EXPECT_FALSE(outcome.error().empty());
        // The reason has to fit on one line.
        EXPECT_EQ(outcome.error().find('\n'), std::string::npos);
    }
}

TEST(MapStream, StopsCleanlyWhenDroppedUndrained) {
    // The decoder blocks once its stripes are in flight; destroying the
    // stream must release it rather than hang.
    const auto png = make_png(512, 1024);
    auto stream = tarv::MapStream::start(png);
    ASSERT_TRUE(stream->size().has_value());
    // Nothing is asserted afterwards: returning from here is the check, and a decoder left blocked
    // would show as a test that never ends.
    stream.reset();
    SUCCEED();
}

TEST(DecodePng, WholeImageMatchesStreamedDecode) {
    const auto png = make_png(50, 130);
    auto whole = tarv::decode_png_rgba(png);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    auto stream = tarv::MapStream::start(png);
    auto streamed = drain_all(*stream, 50, 130);
    ASSERT_TRUE(streamed.has_value());
    // Comparing the vectors also compares their lengths, 50 x 130 x 4 = 26000 bytes, so missing
    // rows would fail too.
    EXPECT_EQ(whole->pixels, *streamed);
}

}  // namespace
