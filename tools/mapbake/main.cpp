// Turns the map's source PNG into the texture file the overlay embeds: BC1
// blocks (libsquish) for every level of the mip chain. Prints the peak
// signal-to-noise ratio of level 0 against the source, so a build log shows
// what the compression cost.
// Usage: tarv-mapbake SOURCE.png OUT

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <squish.h>

#include "overlay/map/map_texture.hpp"
#include "tools/mapimage/map_image.hpp"

namespace {

using tarv::ImageSize;
using tarv::RgbaImage;

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each texel of the next level averages a 2 x 2 block; at an odd edge the
// last row or column counts twice.
RgbaImage half_size(const RgbaImage& image) {
    const int w = std::max(1, image.size.width / 2);
    const int h = std::max(1, image.size.height / 2);
    RgbaImage out{{w, h}, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    const auto at = [&](int x, int y, int c) {
        x = std::min(x, image.size.width - 1);
        y = std::min(y, image.size.height - 1);
        return static_cast<unsigned>(image.pixels[(static_cast<std::size_t>(y) * image.size.width + x) * 4 + c]);
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                const unsigned sum = at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                                     at(2 * x + 1, 2 * y + 1, c);
                out.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
    }
    return out;
}

constexpr int FLAGS = squish::kDxt1 | squish::kColourClusterFit;

// Bands of block rows compressed in parallel; each band's blocks are a
// contiguous run of the output.
std::vector<std::uint8_t> compress(const RgbaImage& image) {
    const int w = image.size.width;
    const int h = image.size.height;
    std::vector<std::uint8_t> blocks(tarv::bc1_level_bytes(w, h));
    const int block_rows = (h + 3) / 4;
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, block_rows);
    const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
    const std::size_t block_row_bytes = tarv::bc1_level_bytes(w, 4);
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
        const int first = block_rows * t / threads;
        const int last = block_rows * (t + 1) / threads;
        if (first == last) continue;
        workers.emplace_back([&, first, last] {
            const int y0 = first * 4;
            const int rows = std::min(h, last * 4) - y0;
            squish::CompressImage(image.pixels.data() + y0 * row_bytes, w, rows,
                                  blocks.data() + first * block_row_bytes, FLAGS);
        });
    }
    workers.clear();
    return blocks;
}

double psnr(const RgbaImage& source, const std::vector<std::uint8_t>& blocks) {
    std::vector<std::uint8_t> decoded(source.pixels.size());
    squish::DecompressImage(decoded.data(), source.size.width, source.size.height, blocks.data(), FLAGS);
    double squared = 0.0;
    std::size_t samples = 0;
    for (std::size_t i = 0; i < decoded.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = static_cast<double>(decoded[i + c]) - static_cast<double>(source.pixels[i + c]);
            squared += d * d;
        }
        samples += 3;
    }
    if (squared == 0.0) return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 / (squared / static_cast<double>(samples)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarv-mapbake SOURCE.png OUT\n");
        return 2;
    }
    const std::string source_path = argv[1];
    const std::filesystem::path out_path = argv[2];
    const auto png = read_file(source_path);
    if (png.empty()) {
        fmt::print(stderr, "tarv-mapbake: cannot read {}\n", source_path);
        return 1;
    }
    auto image = tarv::decode_png_rgba(png);
    if (!image) {
        fmt::print(stderr, "tarv-mapbake: {}: {}\n", source_path, image.error());
        return 1;
    }
    // BC1 here has no transparency: a translucent source texel would turn black.
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) image->pixels[i] = 255;

    const ImageSize size = image->size;
    std::vector<std::vector<std::uint8_t>> levels;
    double level0_psnr = 0.0;
    RgbaImage level = std::move(*image);
    for (;;) {
        levels.push_back(compress(level));
        if (levels.size() == 1) level0_psnr = psnr(level, levels.front());
        if (level.size.width == 1 && level.size.height == 1) break;
        level = half_size(level);
    }
    auto file = tarv::write_map_texture(size, levels);
    if (!file) {
        fmt::print(stderr, "tarv-mapbake: {}: {}\n", source_path, file.error());
        return 1;
    }
    // Written aside and renamed, so an interrupted run leaves no half file
    // under the final name.
    // Two build trees may bake the same cached file at once: each writes
    // its own partial file.
    std::filesystem::path partial = out_path;
    partial += fmt::format(".partial-{:08x}", std::random_device{}());
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file->data()), static_cast<std::streamsize>(file->size()));
        if (!out.flush()) {
            fmt::print(stderr, "tarv-mapbake: cannot write {}\n", partial.string());
            return 1;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, out_path, error);
    if (error) {
        fmt::print(stderr, "tarv-mapbake: rename {}: {}\n", out_path.string(), error.message());
        return 1;
    }
    fmt::print("map texture {}: {} x {}, {} levels, {} bytes, level 0 PSNR {:.2f} dB\n", out_path.string(), size.width,
               size.height, levels.size(), file->size(), level0_psnr);
    return 0;
}
