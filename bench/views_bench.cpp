// The views' per-frame cost: the pure layouts alone, and a whole headless
// ImGui frame of every view (no window, no renderer), with the sample feed.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "overlay/service/wire.hpp"
#include "overlay/views/map_layout.hpp"
#include "overlay/views/panel_model.hpp"
#include "overlay/views/views.hpp"

namespace {

// A sample that does not parse becomes a default Feed, so the benchmarks still run, but over that
// instead.
tarv::Feed sample() { return tarv::read_feed(tarv::SAMPLE_FEED).value_or(tarv::Feed{}); }

void BM_MapLayout(benchmark::State& state) {
    const auto feed = sample();
    for (auto _ : state) {
        // The markers are built inside the loop, so their cost is part of the figure.
        auto layout = tarv::layout_map({{330, 110}, 344, 300}, 2.0f, true, tarv::build_markers(&feed));
        benchmark::DoNotOptimize(layout);
    }
}
BENCHMARK(BM_MapLayout);

void BM_PanelItems(benchmark::State& state) {
    const auto feed = sample();
    for (auto _ : state) {
        auto items = tarv::player_panel_items(true, tarv::link_state::Mock{}, &feed);
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_PanelItems);

// The context, display size, time step and fonts must all be in place before the first NewFrame,
// as no platform backend supplies them.
void BM_HeadlessFrame(benchmark::State& state) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(960, 680);
    io.DeltaTime = 0.25f;
    tarv::GlyphRanges ranges;
    tarv::install_view_fonts(ranges, 1.0f);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Asking for the pixels makes ImGui build the atlas, a step a renderer backend would otherwise
    // trigger; the pixels themselves go unused.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);

    const auto feed = sample();
    float zoom = 2.0f;
    bool follow_me = true;
    for (auto _ : state) {
        ImGui::NewFrame();
        tarv::draw_status_header(true, &feed, tarv::KeyNames{"F1", "Shift+F1"});
        ImGui::Begin("My Dino");
        tarv::draw_player_panel(true, tarv::link_state::Mock{}, &feed);
        ImGui::End();
        ImGui::Begin("Map");
        tarv::draw_map_view(true, zoom, follow_me, tarv::MapPicture{1, 8192, 8192}, &feed);
        ImGui::End();
        // Render only completes the draw lists. Nothing passes them to a GPU, so the time covers
        // the CPU side alone.
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    // The library may call this function several times while it settles the iteration count, so
    // each call must leave no context behind.
    ImGui::DestroyContext();
}
BENCHMARK(BM_HeadlessFrame);

}  // namespace
