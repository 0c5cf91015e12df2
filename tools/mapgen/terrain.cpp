#include "tools/mapgen/terrain.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <vector>

namespace tarv::mapgen {
namespace {

// Lattice hash for the gradient noise; a pure integer mix so that every
// platform and thread picks the same gradients.
inline std::uint32_t hash2(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8DA6B343u;
    h ^= static_cast<std::uint32_t>(y) * 0xD8163841u;
    h ^= seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

struct Vec2 {
    float x;
    float y;
};

constexpr float DIAG = 0.70710678f;
constexpr Vec2 GRADIENTS[8] = {{1.0f, 0.0f}, {-1.0f, 0.0f}, {0.0f, 1.0f},  {0.0f, -1.0f},
                               {DIAG, DIAG}, {-DIAG, DIAG}, {DIAG, -DIAG}, {-DIAG, -DIAG}};

inline float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

inline float smoothstep(float lo, float hi, float x) {
    const float t = std::clamp((x - lo) / (hi - lo), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

inline std::int32_t floor_int(float x) {
    auto i = static_cast<std::int32_t>(x);
    return static_cast<float>(i) > x ? i - 1 : i;
}

// Gradient noise, roughly within [-1, 1].
inline float noise(float x, float y, std::uint32_t seed) {
    const std::int32_t ix = floor_int(x);
    const std::int32_t iy = floor_int(y);
    const float tx = x - static_cast<float>(ix);
    const float ty = y - static_cast<float>(iy);
    auto corner = [&](std::int32_t cx, std::int32_t cy, float dx, float dy) {
        const Vec2 g = GRADIENTS[hash2(cx, cy, seed) & 7u];
        return g.x * dx + g.y * dy;
    };
    const float n00 = corner(ix, iy, tx, ty);
    const float n10 = corner(ix + 1, iy, tx - 1.0f, ty);
    const float n01 = corner(ix, iy + 1, tx, ty - 1.0f);
    const float n11 = corner(ix + 1, iy + 1, tx - 1.0f, ty - 1.0f);
    const float fx = fade(tx);
    return 1.4142f * lerp(lerp(n00, n10, fx), lerp(n01, n11, fx), fade(ty));
}

// Each octave is turned by about 37 degrees and shifted, so that the lattice
// of one octave never lines up with the next and no grid shows in the relief.
inline void next_octave(float& u, float& v) {
    const float ru = 0.8f * u - 0.6f * v + 0.173f;
    const float rv = 0.6f * u + 0.8f * v + 0.311f;
    u = ru;
    v = rv;
}

float fbm(float u, float v, int octaves, float freq, float gain, std::uint32_t seed) {
    float sum = 0.0f;
    float amp = 1.0f;
    float norm = 0.0f;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * noise(u * freq, v * freq, seed + static_cast<std::uint32_t>(i) * 0x9E3779B9u);
        norm += amp;
        amp *= gain;
        freq *= 2.0f;
        next_octave(u, v);
    }
    return sum / norm;
}

constexpr float RELIEF_FREQ = 3.0f;
constexpr float RELIEF_GAIN = 0.47f;
constexpr std::uint32_t RELIEF_SEED = 101;
// The pixel-scale octaves are damped further: they give the ground its grain
// and most of the file's size.
constexpr float FINE_RELIEF_GAIN = 0.42f;
constexpr float RIDGE_FREQ = 5.0f;
constexpr std::uint32_t RIDGE_SEED = 401;

// Broad features change little over a few pixels. They are computed on a
// grid of GRID x GRID cells over the map and interpolated with Catmull-Rom
// splines, whose slopes stay continuous, so the hill shading shows no cell
// edges. Only the fine octaves are evaluated per pixel, which saves most of
// the work.
constexpr int GRID = 512;
constexpr int COARSE_RELIEF = 5;
constexpr int COARSE_RIDGES = 4;

// RELIEF_GAIN to the power COARSE_RELIEF, the amplitude of the first fine
// octave. Written out rather than left to powf, whose last bit may differ
// between the machine's libm variants.
constexpr float FINE_RELIEF_AMP = [] {
    float amp = 1.0f;
    for (int i = 0; i < COARSE_RELIEF; ++i) {
        amp *= RELIEF_GAIN;
    }
    return amp;
}();

// Octave counts for a map size: the relief goes down to about four pixels.
struct Detail {
    int relief;
    int ridges;
    float relief_norm;  // sum of the relief octaves' amplitudes
};

Detail detail_for(std::uint32_t size) {
    Detail d{1, 1, 1.0f};
    for (float freq = RELIEF_FREQ; freq * 8.0f <= static_cast<float>(size); freq *= 2.0f) {
        ++d.relief;
    }
    d.ridges = std::min(d.relief, 7);
    float amp = 1.0f;
    for (int i = 1; i < d.relief; ++i) {
        amp *= i <= COARSE_RELIEF ? RELIEF_GAIN : FINE_RELIEF_GAIN;
        d.relief_norm += amp;
    }
    return d;
}

enum Field : std::size_t {
    PU,  // warped position
    PV,
    RELIEF,     // the coarse octaves' sum, not yet normalised
    RANGES,     // where mountain ranges rise
    RIDGE_SUM,  // the coarse ridged octaves and the weight they pass on
    RIDGE_WEIGHT,
    RIVER,     // rivers run where this crosses zero
    MOISTURE,  // below 0 dry grassland, above 0 forest
    FIELD_COUNT,
};
using Coarse = std::array<float, FIELD_COUNT>;

Coarse coarse_at(float u, float v) {
    Coarse c{};
    // A low-frequency warp bends coasts and ranges into natural shapes.
    c[PU] = u + 0.10f * fbm(u, v, 3, 2.0f, 0.5f, 11);
    c[PV] = v + 0.10f * fbm(u, v, 3, 2.0f, 0.5f, 23);

    float pu = c[PU];
    float pv = c[PV];
    float freq = RELIEF_FREQ;
    float amp = 1.0f;
    for (int i = 0; i < COARSE_RELIEF; ++i) {
        const std::uint32_t seed = RELIEF_SEED + static_cast<std::uint32_t>(i) * 0x9E3779B9u;
        c[RELIEF] += amp * noise(pu * freq, pv * freq, seed);
        amp *= RELIEF_GAIN;
        freq *= 2.0f;
        next_octave(pu, pv);
    }

    c[RANGES] = fbm(c[PU] + 3.7f, c[PV] + 1.9f, 3, 2.5f, 0.5f, 307);
    pu = c[PU];
    pv = c[PV];
    freq = RIDGE_FREQ;
    amp = 0.5f;
    c[RIDGE_WEIGHT] = 1.0f;
    for (int i = 0; i < COARSE_RIDGES; ++i) {
        const std::uint32_t seed = RIDGE_SEED + static_cast<std::uint32_t>(i) * 0x9E3779B9u;
        float n = 1.0f - std::fabs(noise(pu * freq, pv * freq, seed));
        n *= n * c[RIDGE_WEIGHT];
        c[RIDGE_WEIGHT] = std::clamp(n * 2.0f, 0.0f, 1.0f);
        c[RIDGE_SUM] += n * amp;
        amp *= 0.5f;
        freq *= 2.0f;
        next_octave(pu, pv);
    }

    c[RIVER] = fbm(c[PU] * 1.3f + 0.41f, c[PV] * 1.3f + 0.77f, 4, 3.0f, 0.45f, 601);
    c[MOISTURE] = fbm(u, v, 4, 5.0f, 0.5f, 509);
    return c;
}

struct Sample {
    float elevation;  // 0 is the sea level; about 1 on the highest peaks
    float river;      // small on a river's course
    float moisture;
};

// Adds the per-pixel octaves to the interpolated coarse fields.
Sample refine(const Coarse& c, const Detail& detail) {
    // Open sea along every edge of the map, one large island in the middle.
    const float dx = c[PU] - 0.5f;
    const float dy = c[PV] - 0.5f;
    const float d2 = (dx * dx + dy * dy) * 4.0f;
    const float scale = 1.1f / detail.relief_norm;
    const float coarse = scale * c[RELIEF] + 0.32f - 0.80f * d2;

    // The deep sea shows no relief, so its fine octaves fade out and, once
    // gone, are not computed at all; the deep sea is much of the map.
    const float grain = 1.0f - smoothstep(0.25f, 0.32f, -coarse);
    float fine = 0.0f;
    if (grain > 0.0f) {
        float pu = c[PU];
        float pv = c[PV];
        for (int i = 0; i < COARSE_RELIEF; ++i) {
            next_octave(pu, pv);
        }
        float amp = FINE_RELIEF_AMP;
        float freq = RELIEF_FREQ * static_cast<float>(1 << COARSE_RELIEF);
        for (int i = COARSE_RELIEF; i < detail.relief; ++i) {
            const std::uint32_t seed = RELIEF_SEED + static_cast<std::uint32_t>(i) * 0x9E3779B9u;
            fine += amp * noise(pu * freq, pv * freq, seed);
            amp *= FINE_RELIEF_GAIN;
            freq *= 2.0f;
            next_octave(pu, pv);
        }
    }
    float e = coarse + grain * scale * fine;

    Sample s{e, 1.0f, 0.0f};
    if (e <= 0.0f) {
        return s;
    }
    const float ranges = smoothstep(0.02f, 0.30f, c[RANGES]);
    if (ranges > 0.0f) {
        float ridge = c[RIDGE_SUM];
        float weight = c[RIDGE_WEIGHT];
        float pu = c[PU];
        float pv = c[PV];
        for (int i = 0; i < COARSE_RIDGES; ++i) {
            next_octave(pu, pv);
        }
        float amp = 1.0f / static_cast<float>(2 << COARSE_RIDGES);
        float freq = RIDGE_FREQ * static_cast<float>(1 << COARSE_RIDGES);
        for (int i = COARSE_RIDGES; i < detail.ridges; ++i) {
            const std::uint32_t seed = RIDGE_SEED + static_cast<std::uint32_t>(i) * 0x9E3779B9u;
            float n = 1.0f - std::fabs(noise(pu * freq, pv * freq, seed));
            n *= n * weight;
            weight = std::clamp(n * 2.0f, 0.0f, 1.0f);
            ridge += n * amp;
            amp *= 0.5f;
            freq *= 2.0f;
            next_octave(pu, pv);
        }
        e += ranges * smoothstep(0.0f, 0.18f, e) * 0.75f * ridge;
    }
    s.elevation = e;
    s.river = std::fabs(c[RIVER]);
    s.moisture = c[MOISTURE];
    return s;
}

// Catmull-Rom weights for a position t in [0, 1) between the second and
// third of four nodes.
struct Taps {
    int first;  // index of the first node
    float w[4];
};

Taps taps_at(float pos) {
    const std::int32_t cell = floor_int(pos);
    const float t = pos - static_cast<float>(cell);
    const float t2 = t * t;
    const float t3 = t2 * t;
    return {cell - 1,
            {0.5f * (-t3 + 2.0f * t2 - t), 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f), 0.5f * (-3.0f * t3 + 4.0f * t2 + t),
             0.5f * (t3 - t2)}};
}

struct Rgbf {
    float r;
    float g;
    float b;
};

inline Rgbf mix(Rgbf a, Rgbf b, float t) { return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t)}; }

struct Stop {
    float at;
    Rgbf colour;
};

constexpr Stop DRY[] = {
    {0.000f, {216, 204, 156}},  // sand
    {0.010f, {204, 196, 142}},  // dunes
    {0.028f, {150, 164, 94}},   // dry grass
    {0.250f, {128, 148, 80}},   // grassland
    {0.420f, {142, 130, 94}},   // bare hills
    {0.580f, {128, 121, 114}},  // rock
    {0.760f, {156, 152, 148}},  // high rock
    {0.840f, {238, 240, 244}},  // snow
};

constexpr Stop WET[] = {
    {0.000f, {206, 196, 148}}, {0.010f, {170, 172, 118}}, {0.028f, {88, 138, 62}},   {0.250f, {46, 90, 42}},
    {0.420f, {78, 94, 58}},    {0.580f, {120, 116, 108}}, {0.760f, {156, 152, 148}}, {0.840f, {238, 240, 244}},
};

template <std::size_t N>
Rgbf ramp(const Stop (&stops)[N], float e) {
    if (e <= stops[0].at) {
        return stops[0].colour;
    }
    for (std::size_t i = 1; i < N; ++i) {
        if (e < stops[i].at) {
            const float t = (e - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
            return mix(stops[i - 1].colour, stops[i].colour, t);
        }
    }
    return stops[N - 1].colour;
}

constexpr Rgbf COAST_WATER{112, 178, 190};
constexpr Rgbf SHALLOW_WATER{64, 132, 168};
constexpr Rgbf DEEP_WATER{20, 48, 88};
constexpr Rgbf RIVER_WATER{70, 136, 170};
constexpr Rgbf GRID_LINE{236, 236, 226};

inline std::uint8_t to_byte(float c) { return static_cast<std::uint8_t>(std::clamp(c, 0.0f, 255.0f) + 0.5f); }

}  // namespace

void render_rows(std::uint32_t size, std::uint32_t first_row, std::uint32_t rows, std::span<std::uint8_t> out) {
    assert(out.size() == std::size_t{rows} * size * 3);
    if (rows == 0) {
        return;
    }
    const Detail detail = detail_for(size);
    const float inv = 1.0f / static_cast<float>(size);

    // One row of margin above and below for the slope of the hill shading.
    const std::uint32_t top = first_row == 0 ? 0 : first_row - 1;
    const std::uint32_t bottom = std::min(size, first_row + rows + 1);
    // Grid nodes from one before the first pixel to two after the last, on
    // both axes, so every pixel has its four taps.
    const float to_grid = static_cast<float>(GRID) * inv;
    const int node_cols = GRID + 3;
    const int node_top = taps_at((static_cast<float>(top) + 0.5f) * to_grid).first;
    const int node_bottom = taps_at((static_cast<float>(bottom - 1) + 0.5f) * to_grid).first + 4;
    std::vector<Coarse> nodes(static_cast<std::size_t>(node_bottom - node_top) * node_cols);
    for (int j = node_top; j < node_bottom; ++j) {
        for (int i = 0; i < node_cols; ++i) {
            nodes[static_cast<std::size_t>(j - node_top) * node_cols + i] =
                coarse_at(static_cast<float>(i - 1) / GRID, static_cast<float>(j) / GRID);
        }
    }
    std::vector<Taps> column_taps(size);
    for (std::uint32_t x = 0; x < size; ++x) {
        column_taps[x] = taps_at((static_cast<float>(x) + 0.5f) * to_grid);
    }

    std::vector<Sample> field(std::size_t{bottom - top} * size);
    std::vector<Coarse> node_row(node_cols);
    for (std::uint32_t y = top; y < bottom; ++y) {
        // Interpolate down the columns once per row, then along the row.
        const Taps ty = taps_at((static_cast<float>(y) + 0.5f) * to_grid);
        for (int i = 0; i < node_cols; ++i) {
            Coarse& out = node_row[static_cast<std::size_t>(i)];
            out.fill(0.0f);
            for (int k = 0; k < 4; ++k) {
                const Coarse& in = nodes[static_cast<std::size_t>(ty.first + k - node_top) * node_cols + i];
                for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
                    out[f] += ty.w[k] * in[f];
                }
            }
        }
        Sample* row = &field[std::size_t{y - top} * size];
        for (std::uint32_t x = 0; x < size; ++x) {
            const Taps& tx = column_taps[x];
            Coarse c{};
            for (int k = 0; k < 4; ++k) {
                const Coarse& in = node_row[static_cast<std::size_t>(tx.first + 1 + k)];
                for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
                    c[f] += tx.w[k] * in[f];
                }
            }
            row[x] = refine(c, detail);
        }
    }
    auto at = [&](std::uint32_t x, std::uint32_t y) -> const Sample& { return field[std::size_t{y - top} * size + x]; };

    // Slopes are measured per map width, so a smaller map shades like a
    // scaled-down large one.
    const float slope_scale = 0.5f * static_cast<float>(size) * 0.045f;
    // Light from the north-west, as on printed relief maps.
    const float lx = -0.5f;
    const float ly = -0.5f;
    const float lz = 0.7071f;
    const std::uint32_t grid_step = std::max(1u, size / 16);
    const std::uint32_t grid_width = std::max(1u, size / 4096);
    // Rivers keep about the same width in pixels on every map size.
    const float river_width = 0.0045f * 8192.0f / static_cast<float>(size);

    for (std::uint32_t y = first_row; y < first_row + rows; ++y) {
        const std::uint32_t up = y == 0 ? 0 : y - 1;
        const std::uint32_t down = std::min(size - 1, y + 1);
        std::uint8_t* px = &out[std::size_t{y - first_row} * size * 3];
        for (std::uint32_t x = 0; x < size; ++x, px += 3) {
            const Sample& s = at(x, y);
            const std::uint32_t left = x == 0 ? 0 : x - 1;
            const std::uint32_t right = std::min(size - 1, x + 1);
            const float gx = (at(right, y).elevation - at(left, y).elevation) * slope_scale;
            const float gy = (at(x, down).elevation - at(x, up).elevation) * slope_scale;
            // Lambert shading, normalised so that flat ground keeps its colour.
            const float lambert = (-gx * lx - gy * ly + lz) / std::sqrt(gx * gx + gy * gy + 1.0f);
            const float shade = std::clamp(lambert / lz, 0.35f, 1.45f);

            Rgbf c{};
            if (s.elevation < 0.0f) {
                const float depth = -s.elevation;
                c = mix(COAST_WATER, SHALLOW_WATER, smoothstep(0.0f, 0.05f, depth));
                c = mix(c, DEEP_WATER, smoothstep(0.05f, 0.45f, depth));
                // The sea floor shows faintly through the shallows.
                const float sea_shade = lerp(1.0f, shade, 0.18f * (1.0f - smoothstep(0.0f, 0.3f, depth)));
                c = {c.r * sea_shade, c.g * sea_shade, c.b * sea_shade};
            } else {
                const float wet = smoothstep(-0.08f, 0.12f, s.moisture);
                c = mix(ramp(DRY, s.elevation), ramp(WET, s.elevation), wet);
                c = {c.r * shade, c.g * shade, c.b * shade};
                // Rivers narrow toward their sources in the hills.
                const float course = 1.0f - smoothstep(0.02f, 0.40f, s.elevation);
                const float width = river_width * course;
                if (s.river < width) {
                    c = mix(c, RIVER_WATER, smoothstep(width, width * 0.6f, s.river));
                }
            }
            if (x % grid_step < grid_width || y % grid_step < grid_width) {
                c = mix(c, GRID_LINE, 0.16f);
            }
            px[0] = to_byte(c.r);
            px[1] = to_byte(c.g);
            px[2] = to_byte(c.b);
        }
    }
}

}  // namespace tarv::mapgen
