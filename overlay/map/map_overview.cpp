#include "overlay/map/map_overview.hpp"

#include <algorithm>

namespace tarv {
namespace {

// Column sums first, in one straight loop the compiler vectorises (the
// restrict promises the bytes are not the sums); blocks are summed across
// once per finished row.
void add_row(std::uint16_t* __restrict sums, const std::uint8_t* __restrict row, std::size_t bytes) {
    constexpr std::size_t CHUNK = 16;  // a fixed trip count gets vectorised at -O2 too
    std::size_t i = 0;
    for (; i + CHUNK <= bytes; i += CHUNK) {
        for (std::size_t k = 0; k < CHUNK; ++k) sums[i + k] = static_cast<std::uint16_t>(sums[i + k] + row[i + k]);
    }
    for (; i < bytes; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + row[i]);
}

}  // namespace

MapOverview::MapOverview(ImageSize full, int factor, RowSink sink)
    : full_(full),
      factor_(std::clamp(factor, 1, MAX_FACTOR)),
      size_{(full.width + factor_ - 1) / factor_, (full.height + factor_ - 1) / factor_},
      sink_(std::move(sink)),
      sums_(static_cast<std::size_t>(full.width) * 4),
      row_(static_cast<std::size_t>(size_.width) * 4) {}

void MapOverview::add_rows(int first_row, int rows, const std::uint8_t* rgba) {
    // Rows come in order; anything else would mix blocks.
    if (first_row != next_row_ || rows <= 0 || first_row + rows > full_.height) return;
    const std::size_t row_bytes = static_cast<std::size_t>(full_.width) * 4;
    for (int r = 0; r < rows; ++r) {
        add_row(sums_.data(), rgba + static_cast<std::size_t>(r) * row_bytes, row_bytes);
        ++next_row_;
        if (next_row_ % factor_ == 0 || next_row_ == full_.height) finish_row();
    }
}

void MapOverview::finish_row() {
    const int out_row = (next_row_ - 1) / factor_;
    const int block_rows = next_row_ - out_row * factor_;
    std::uint8_t* out = row_.data();
    for (int block = 0; block < size_.width; ++block) {
        const int first = block * factor_;
        const int end = std::min(full_.width, first + factor_);
        const std::uint32_t count = static_cast<std::uint32_t>(block_rows * (end - first));
        for (int c = 0; c < 4; ++c) {
            std::uint32_t sum = 0;
            for (int x = first; x < end; ++x) sum += sums_[static_cast<std::size_t>(x) * 4 + c];
            out[block * 4 + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
    std::fill(sums_.begin(), sums_.end(), std::uint16_t{0});
    if (sink_) sink_(out_row, out);
}

}  // namespace tarv
