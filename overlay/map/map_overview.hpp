#pragma once
// A small copy of the map, each pixel the average of a FACTOR x FACTOR block,
// built from the stripes as they stream in and handed on row by row, so no
// copy of it is kept. The full texture has no mipmaps
// (they would add a third to its 256 MiB), so a view that shows much of the
// world would sample it many texels apart: aliased, and slow on a software
// rasteriser. Such a view draws this copy instead.

#include <cstdint>
#include <functional>
#include <vector>

#include "overlay/map/map_image.hpp"

namespace tarv {

class MapOverview {
public:
    // A column's sum over a block's rows must fit 16 bits.
    static constexpr int MAX_FACTOR = 257;

    // Receives each finished row of the copy, top-down, RGBA.
    using RowSink = std::function<void(int row, const std::uint8_t* rgba)>;

    MapOverview(ImageSize full, int factor, RowSink sink);

    // Rows in top-down order, as the stream passes them; RGBA, 4 bytes a pixel.
    // Blocks at the right and bottom edges average the pixels they have.
    void add_rows(int first_row, int rows, const std::uint8_t* rgba);

    ImageSize size() const { return size_; }

private:
    void finish_row();

    ImageSize full_;
    int factor_;
    ImageSize size_;
    RowSink sink_;
    std::vector<std::uint16_t> sums_;  // per column and channel, over the block row's rows so far
    std::vector<std::uint8_t> row_;    // the finished row handed to the sink
    int next_row_ = 0;                 // next full-image row expected
};

}  // namespace tarv
