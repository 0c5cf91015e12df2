// The font atlas: how large it is and how long it takes to rasterise, for the
// interface's own characters, after a feed whose player and 63 shown members
// have Chinese, Japanese and Korean names, and filled to its bound, at
// content scales 1 and 2. Prints one line per case:
// "{case} {width} x {height} px, {bytes} bytes as RGBA, median {ms} ms" of
// this thread's CPU time (the machine is shared; wall time would count the
// others' work), after one build to warm the allocator and the font pages.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "common/memory.hpp"
#include "common/utf8.hpp"
#include "overlay/views/fonts.hpp"
#include "overlay/views/view_glyphs.hpp"

namespace {

constexpr int RUNS = 9;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <typename Build>
void measure(const char* name, Build build) {
    std::vector<double> ms;
    int width = 0, height = 0;
    for (int run = 0; run <= RUNS; ++run) {
        ImFontAtlas atlas;
        tarv::GlyphRanges ranges;
        const double start = cpu_ms();
        build(atlas, ranges);
        unsigned char* pixels = nullptr;
        atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
        if (run > 0) ms.push_back(cpu_ms() - start);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s %5d x %-5d px, %9lld bytes as RGBA, median %7.1f ms\n", name, width, height,
                4LL * width * height, ms[ms.size() / 2]);
}

// Names of three or four characters drawn from the common Chinese
// characters, kana and Hangul syllables, as a deterministic sequence.
std::string name_of(int i) {
    std::string name;
    const int length = 3 + i % 2;
    for (int k = 0; k < length; ++k) {
        const int n = (i * 7919 + k * 104729) % 1000;
        const char32_t c = i % 3 == 0 ? 0x4E00 + n * 7 : i % 3 == 1 ? 0x3041 + n % 83 : 0xAC00 + n * 11;
        tarv::append_utf8(name, c);
    }
    return name;
}

std::shared_ptr<const tarv::Feed> cjk_feed() {
    tarv::Feed feed;
    feed.ok = true;
    tarv::Dino me;
    me.name = "山田太郎";
    me.cls = "ティラノサウルス";
    me.x = me.y = 0;
    feed.me = me;
    for (int i = 0; i < 63; ++i) {
        tarv::Dino d;
        d.name = name_of(i);
        d.x = static_cast<float>(i * 1000);
        d.y = 0;
        feed.party.push_back(d);
    }
    return std::make_shared<const tarv::Feed>(std::move(feed));
}

}  // namespace

int main() {
    // As the program does, so large buffers cost here what they cost there.
    tarv::return_large_blocks_promptly();
    const auto feed = cjk_feed();
    std::string hanzi;
    for (char32_t c = 0x4E00; c < 0x4E00 + 8000; ++c) tarv::append_utf8(hanzi, c);
    for (const float scale : {1.0f, 2.0f}) {
        char name[64];
        std::snprintf(name, sizeof name, "interface, scale %.0f", scale);
        measure(name,
                [&](ImFontAtlas& atlas, tarv::GlyphRanges& ranges) { tarv::build_view_fonts(atlas, ranges, scale); });

        tarv::ViewGlyphs glyphs(scale);
        glyphs.update({feed, tarv::link_state::Live{}});
        std::size_t held = 0;
        for (const auto& face : glyphs.glyphs().held()) held += face.size();
        std::snprintf(name, sizeof name, "CJK feed (%zu), scale %.0f", held, scale);
        measure(name, [&](ImFontAtlas& atlas, tarv::GlyphRanges& ranges) { glyphs.build(atlas, ranges, scale); });

        tarv::GlyphSet full(tarv::in_interface_glyphs, tarv::embedded_fonts_cover, tarv::glyph_budget(scale));
        full.want(std::vector<tarv::FaceText>{{tarv::Face::Label, hanzi}});
        std::snprintf(name, sizeof name, "at the bound (%zu), scale %.0f",
                      full.held()[static_cast<std::size_t>(tarv::Face::Label)].size(), scale);
        measure(name, [&](ImFontAtlas& atlas, tarv::GlyphRanges& ranges) {
            tarv::build_view_fonts_holding(atlas, ranges, scale, full.held());
        });
    }
    return 0;
}
