#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "overlay/map/map_overview.hpp"

namespace {

using tarv::ImageSize;
using tarv::MapOverview;

// An image whose red channel is x, green y, blue x + y and alpha 255, so any
// block's average is known.
std::vector<std::uint8_t> ramp(ImageSize size) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                     static_cast<std::uint8_t>(x + y), 255});
        }
    }
    return rgba;
}

// Collects the rows a copy hands on, checking they come in order.
struct Collected {
    std::vector<std::uint8_t> pixels;
    int rows = 0;
    MapOverview::RowSink sink(int width) {
        return [this, width](int row, const std::uint8_t* rgba) {
            EXPECT_EQ(row, rows);
            pixels.insert(pixels.end(), rgba, rgba + width * 4);
            ++rows;
        };
    }
};

std::vector<std::uint8_t> reduce(ImageSize size, int factor, int stripe_rows) {
    const auto rgba = ramp(size);
    Collected out;
    MapOverview overview(size, factor, out.sink((size.width + factor - 1) / factor));
    for (int row = 0; row < size.height; row += stripe_rows) {
        const int rows = std::min(stripe_rows, size.height - row);
        overview.add_rows(row, rows, rgba.data() + static_cast<std::size_t>(row) * size.width * 4);
    }
    EXPECT_EQ(out.rows, overview.size().height);
    return out.pixels;
}

TEST(MapOverview, EachPixelIsTheRoundedAverageOfItsBlockWhateverTheStripes) {
    // 10 x 5 by 4: blocks of 4 x 4, cut at the right (2 wide) and bottom (1 high).
    const ImageSize size{10, 5};
    MapOverview probe(size, 4, nullptr);
    EXPECT_EQ(probe.size().width, 3);
    EXPECT_EQ(probe.size().height, 2);

    const std::vector<std::uint8_t> expected = {
        // row 0: y 0..3 (mean 1.5); x 0..3 (1.5), 4..7 (5.5), 8..9 (8.5)
        2, 2, 3, 255, 6, 2, 7, 255, 9, 2, 10, 255,
        // row 1: y 4 only; same columns
        2, 4, 6, 255, 6, 4, 10, 255, 9, 4, 13, 255};
    for (int stripe_rows : {1, 3, 4, 5}) {
        SCOPED_TRACE(stripe_rows);
        EXPECT_EQ(reduce(size, 4, stripe_rows), expected);
    }
}

TEST(MapOverview, RowsOutOfOrderAreIgnoredRatherThanMixedIn) {
    const ImageSize size{4, 4};
    const auto rgba = ramp(size);
    Collected out;
    MapOverview overview(size, 2, out.sink(2));
    overview.add_rows(2, 2, rgba.data() + 2 * 4 * 4);  // the stream never skips; a bug must not smear
    EXPECT_EQ(out.rows, 0);
    overview.add_rows(0, 4, rgba.data());
    EXPECT_EQ(out.pixels, reduce(size, 2, 4));
}

}  // namespace

namespace {

// The largest block of white must not wrap its 16-bit column sums.
TEST(MapOverview, LargestBlockOfWhiteStaysWhite) {
    const int f = MapOverview::MAX_FACTOR;
    const ImageSize size{f, f};
    const std::vector<std::uint8_t> white(static_cast<std::size_t>(f) * f * 4, 255);
    Collected out;
    MapOverview overview(size, f + 100, out.sink(1));  // a larger factor is held to the largest
    overview.add_rows(0, f, white.data());
    EXPECT_EQ(overview.size().width, 1);
    EXPECT_EQ(out.pixels, std::vector<std::uint8_t>(4, 255));
}

}  // namespace
