/*
 * Splits the image into bands of rows that worker threads claim from a shared counter. For each
 * band a worker renders the pixels, filters every row, takes a checksum of the filtered bytes and
 * deflates them. Once all workers have joined, the calling thread appends the compressed bands in
 * image order, folds their checksums into one and wraps the result in PNG chunks. Workers share
 * only the counter and a failure flag; each writes its results to the slot of the band it claimed.
 */
#include "tools/mapgen/png_encode.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace tarv::mapgen {
namespace {

// zlib's default level: the size a stock PNG writer would produce.
constexpr int LEVEL = 6;
// The zlib header for a 32 KiB window at the default level.
constexpr std::array<std::uint8_t, 2> ZLIB_HEADER{0x78, 0x9C};
// Largest payload of one IDAT chunk, 1 MiB. Decoders join the chunks' data, so a cut may fall
// anywhere in the zlib stream.
constexpr std::size_t IDAT_LIMIT = std::size_t{1} << 20;
constexpr std::size_t BYTES_PER_PIXEL = 3;

// Result of one band, written by the one worker that claimed it and read after the workers have
// joined. An empty `error` means success.
struct Band {
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    std::size_t raw_size = 0;
    std::string error;
};

// Predicts from left (a), above (b) and upper left (c), picking the one nearest to a + b - c. With
// a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Ties must
// go to a, then b, then c, because decoders repeat the same choice.
inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return static_cast<std::uint8_t>(a);
    }
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Bytes from 128 up stand for negative differences: 255 counts as 1 and 200 as 56.
std::uint64_t magnitude_sum(const std::uint8_t* f, std::size_t len) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < len; ++i) {
        sum += f[i] < 128 ? f[i] : 256u - f[i];
    }
    return sum;
}

// Tries all five filters and keeps the one whose output, read as signed
// bytes, has the smallest sum of magnitudes: libpng's default heuristic.
// Ties go to the lower filter type, which keeps the choice deterministic.
// One plain loop per filter lets the compiler vectorise them.
void filter_row(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t len, std::uint8_t* out,
                std::vector<std::uint8_t>& scratch) {
    constexpr std::size_t bpp = BYTES_PER_PIXEL;
    // Five candidate rows lie side by side in the order of PNG's filter type numbers, so the index
    // of the winner is also its type byte. The caller passes the same vector for each row, which
    // avoids an allocation per row.
    scratch.resize(5 * len);
    std::uint8_t* none = scratch.data();
    std::uint8_t* sub = none + len;
    std::uint8_t* up = sub + len;
    std::uint8_t* avg = up + len;
    std::uint8_t* pth = avg + len;
    // The first pixel has no left neighbour; PNG takes the missing bytes as zero, so it is handled
    // apart from the loops that read cur[i - bpp].
    for (std::size_t i = 0; i < bpp; ++i) {
        none[i] = cur[i];
        sub[i] = cur[i];
        up[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
        avg[i] = static_cast<std::uint8_t>(cur[i] - prev[i] / 2);
        pth[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);  // Paeth picks b when a = c = 0
    }
    for (std::size_t i = bpp; i < len; ++i) {
        none[i] = cur[i];
    }
    for (std::size_t i = bpp; i < len; ++i) {
        sub[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
    }
    for (std::size_t i = bpp; i < len; ++i) {
        up[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    }
    for (std::size_t i = bpp; i < len; ++i) {
        // The sum is formed as int and so keeps its ninth bit: 200 and 100 average to 150.
        avg[i] = static_cast<std::uint8_t>(cur[i] - (cur[i - bpp] + prev[i]) / 2);
    }
    for (std::size_t i = bpp; i < len; ++i) {
        pth[i] = static_cast<std::uint8_t>(cur[i] - paeth(cur[i - bpp], prev[i], prev[i - bpp]));
    }
    int best = 0;
    std::uint64_t best_sum = UINT64_MAX;
    for (int type = 0; type < 5; ++type) {
        const std::uint64_t sum = magnitude_sum(&scratch[static_cast<std::size_t>(type) * len], len);
        if (sum < best_sum) {
            best_sum = sum;
            best = type;
        }
    }
    // `out` needs len + 1 bytes: the filter type, then the filtered row.
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, &scratch[static_cast<std::size_t>(best) * len], len);
}

// Compresses one band into `out`, replacing its contents. Only the image's final band may pass
// `last`, since a final-block bit would end the joined stream there.
Status deflate_band(std::span<const std::uint8_t> raw, bool last, std::vector<std::uint8_t>& out) {
    z_stream zs{};
    // Raw deflate: the zlib header and checksum are written once for the
    // whole image.
    if (deflateInit2(&zs, LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return fail("deflate: cannot initialise zlib");
    }
    // A sync flush ends the band on a byte boundary with no final-block bit,
    // so the next band's stream can follow it directly.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    out.resize(deflateBound(&zs, static_cast<uLong>(raw.size())) + 64);
    zs.next_in = const_cast<Bytef*>(raw.data());
    zs.avail_in = static_cast<uInt>(raw.size());
    std::size_t produced = 0;
    // Runs again only when the output buffer was too small. Growing it may move it, so next_out is
    // rebuilt from `produced` on every pass.
    for (;;) {
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(out.size() - produced);
        const int rc = deflate(&zs, flush);
        produced = out.size() - zs.avail_out;
        if (rc == Z_STREAM_ERROR) {
            deflateEnd(&zs);
            return fail("deflate: zlib stream error");
        }
        // A sync flush has no end code of its own. It is complete once all input is consumed and
        // output space is left over; a full buffer may mean more bytes are pending.
        const bool done = last ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out > 0;
        if (done) {
            break;
        }
        out.resize(out.size() * 2);
    }
    deflateEnd(&zs);
    out.resize(produced);
    return {};
}

Status encode_band(std::uint32_t width, std::uint32_t height, std::size_t index, const RowRenderer& render,
                   Band& band) {
    const std::size_t stride = std::size_t{width} * BYTES_PER_PIXEL;
    // With a height of 300, bands 0, 1 and 2 start at rows 0, 128 and 256 and hold 128, 128 and 44
    // rows.
    const auto first = static_cast<std::uint32_t>(index * BAND_ROWS);
    const std::uint32_t rows = std::min(BAND_ROWS, height - first);

    // The row above the band is rendered again here: the Up, Average and
    // Paeth filters of the band's first row need it.
    std::vector<std::uint8_t> pixels((std::size_t{rows} + 1) * stride, 0);
    if (first > 0) {
        render(first - 1, rows + 1, pixels);
    } else {
        // The image's first row has nothing above it, so slot 0 stays zero, as PNG's filters
        // expect.
        render(first, rows, std::span(pixels).subspan(stride));
    }

    std::vector<std::uint8_t> filtered(std::size_t{rows} * (stride + 1));
    std::vector<std::uint8_t> scratch;
    for (std::uint32_t r = 0; r < rows; ++r) {
        // Slot r holds the row above band row r, which itself sits in slot r + 1. Filters read the
        // unfiltered pixels of both.
        filter_row(&pixels[r * stride], &pixels[(r + 1) * stride], stride, &filtered[r * (stride + 1)], scratch);
    }
    band.raw_size = filtered.size();
    // The checksum covers the filtered rows with their type bytes, because that is what a decoder
    // gets from inflating the stream.
    band.adler = adler32(adler32(0, nullptr, 0), filtered.data(), static_cast<uInt>(filtered.size()));
    const bool last = first + rows == height;
    return deflate_band(filtered, last, band.deflated);
}

// Most significant byte first, as both PNG fields and the zlib checksum require.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The length field counts the data alone, while the CRC covers type and data. The start is kept as
// an index because the inserts may reallocate `out`.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0, nullptr, 0), &out[type_at], static_cast<uInt>(out.size() - type_at));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgb8(std::uint32_t width, std::uint32_t height, const RowRenderer& render,
                                                  unsigned threads) {
    // PNG allows up to 2^31 - 1; rows past 2^24 pixels would overflow a band's
    // 32-bit zlib length, and nothing here needs them.
    if (width == 0 || height == 0 || width > (1u << 24) || height > (1u << 24)) {
        return fail(fmt::format("unsupported image size {}x{}", width, height));
    }
    // Rounds up: 300 rows give 427 / 128 = 3 bands.
    const std::size_t band_count = (height + BAND_ROWS - 1) / BAND_ROWS;
    std::vector<Band> bands(band_count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        // After a failure no new band is claimed, but bands already under way run to their end.
        while (!failed.load()) {
            const std::size_t index = next.fetch_add(1);
            if (index >= band_count) {
                return;
            }
            Status done;
            // An exception leaving a thread's function would terminate the process, so it becomes
            // the band's error.
            try {
                done = encode_band(width, height, index, render, bands[index]);
            } catch (const std::exception& e) {
                done = fail(e.what());
            }
            if (!done) {
                bands[index].error = done.error();
                failed = true;
            }
        }
    };
    // More workers than bands would find nothing to do, and a count of 0 becomes 1.
    const auto workers = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, band_count));
    try {
        // The calling thread is one of the workers, so the pool starts one fewer. Leaving this
        // block joins the pool, also when starting a thread throws, so no worker outlives the
        // locals it refers to.
        std::vector<std::jthread> pool;
        for (unsigned i = 1; i < workers; ++i) {
            pool.emplace_back(worker);
        }
        worker();
    } catch (const std::system_error& e) {
        return fail(fmt::format("start worker thread: {}", e.what()));
    }
    // If several bands failed, the topmost one in the image is reported.
    for (const Band& band : bands) {
        if (!band.error.empty()) {
            return fail(band.error);
        }
    }

    std::vector<std::uint8_t> zlib(ZLIB_HEADER.begin(), ZLIB_HEADER.end());
    uLong adler = adler32(0, nullptr, 0);
    for (const Band& band : bands) {
        zlib.insert(zlib.end(), band.deflated.begin(), band.deflated.end());
        // Combining needs the uncompressed length of the appended band, and the bands must come in
        // image order.
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_size));
    }
    put_u32(zlib, static_cast<std::uint32_t>(adler));

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Each chunk adds 12 bytes for length, type and CRC. The 64 covers the signature (8), IHDR
    // (25), IEND (12) and a last partial IDAT (12), 57 in all.
    png.reserve(zlib.size() + zlib.size() / IDAT_LIMIT * 12 + 64);
    std::vector<std::uint8_t> ihdr;
    put_u32(ihdr, width);
    put_u32(ihdr, height);
    // Bit depth 8, colour type 2 (RGB), deflate, adaptive filtering, no interlace.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    put_chunk(png, "IHDR", ihdr);
    for (std::size_t at = 0; at < zlib.size(); at += IDAT_LIMIT) {
        put_chunk(png, "IDAT", std::span(zlib).subspan(at, std::min(IDAT_LIMIT, zlib.size() - at)));
    }
    put_chunk(png, "IEND", {});
    return png;
}

}  // namespace tarv::mapgen
