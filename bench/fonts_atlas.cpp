// The font atlas: how large it is and how long it takes to rasterise, for the
// interface's own characters at content scales 1 and 2. Prints one line per
// case: "{case} {width} x {height} px, {bytes} bytes as RGBA, median {ms} ms".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <imgui.h>

#include "overlay/views/fonts.hpp"

namespace {

constexpr int RUNS = 9;

template <typename Build>
void measure(const char* name, Build build) {
    std::vector<double> ms;
    int width = 0, height = 0;
    for (int run = 0; run < RUNS; ++run) {
        ImFontAtlas atlas;
        const auto start = std::chrono::steady_clock::now();
        build(atlas);
        unsigned char* pixels = nullptr;
        atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s %5d x %-5d px, %9lld bytes as RGBA, median %7.1f ms\n", name, width, height,
                4LL * width * height, ms[ms.size() / 2]);
}

}  // namespace

int main() {
    for (const float scale : {1.0f, 2.0f}) {
        char name[64];
        std::snprintf(name, sizeof name, "interface, scale %.0f", scale);
        measure(name, [&](ImFontAtlas& atlas) { tarv::build_view_fonts(atlas, scale); });
    }
    return 0;
}
