/*
 * Turns ImGui's finished draw data into screen rectangles. For each draw list it finds the bounds
 * of every command's vertices, cuts them to that command's clip rectangle, and merges the results
 * into one box. Boxes stay in ImGui's logical coordinates until the list is done; only then are
 * they moved to the window's origin and scaled to whole pixels.
 */
#include "overlay/shell/drawn_region.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

namespace tarv {
namespace {

struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

Box intersect(const Box& a, const Box& b) {
    return Box{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// An empty box must not count: a fresh Box sits at 0,0 and would otherwise stretch every union to
// that corner.
Box unite(const Box& a, const Box& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return Box{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

std::vector<ScreenRect> drawn_regions(const ImDrawData& draw_data) {
    std::vector<ScreenRect> regions;
    const ImVec2 origin = draw_data.DisplayPos;
    const ImVec2 scale = draw_data.FramebufferScale;
    for (int n = 0; n < draw_data.CmdListsCount; ++n) {
        const ImDrawList& list = *draw_data.CmdLists[n];
        Box drawn;
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.ElemCount == 0 || cmd.UserCallback != nullptr) continue;
            // What the command's triangles cover, as far as its clip lets them.
            Box covered{1e30f, 1e30f, -1e30f, -1e30f};
            // The start box is inside out, so the first vertex replaces it; if no vertex is read,
            // the intersection with the clip stays empty.
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const unsigned index = cmd.IdxOffset + i;
                // Indices only rise within a command, so the rest would lie past the buffer too; a
                // bad vertex number below skips just itself.
                if (index >= static_cast<unsigned>(list.IdxBuffer.Size)) break;
                const unsigned vertex = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(index)];
                if (vertex >= static_cast<unsigned>(list.VtxBuffer.Size)) continue;
                const ImVec2 p = list.VtxBuffer[static_cast<int>(vertex)].pos;
                covered = Box{std::min(covered.x0, p.x), std::min(covered.y0, p.y), std::max(covered.x1, p.x),
                              std::max(covered.y1, p.y)};
            }
            const Box clip{cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
            drawn = unite(drawn, intersect(covered, clip));
        }
        if (drawn.empty()) continue;
        // With origin 0 and scale 1.5, a span from 10.5 to 20.5 becomes 15.75 to 30.75, hence left
        // 15, right 31 and width 16.
        const int left = static_cast<int>(std::floor((drawn.x0 - origin.x) * scale.x));
        const int top = static_cast<int>(std::floor((drawn.y0 - origin.y) * scale.y));
        const int right = static_cast<int>(std::ceil((drawn.x1 - origin.x) * scale.x));
        const int bottom = static_cast<int>(std::ceil((drawn.y1 - origin.y) * scale.y));
        if (right > left && bottom > top) regions.push_back(ScreenRect{left, top, right - left, bottom - top});
    }
    return regions;
}

}  // namespace tarv
