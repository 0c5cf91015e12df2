#pragma once
// Remembers what the last presented frame drew, so a frame that would draw
// exactly the same picture is not rendered and swapped again. Over a game
// the overlay repaints every 250 ms but its picture changes only when the
// feed or the countdown does; with a software rasteriser (or a laptop GPU)
// the redundant repaints are most of its idle cost.

#include <cstdint>
#include <vector>

struct ImDrawData;

namespace tarv {

class PresentedFrame {
public:
    // True when `draw_data` differs from the last one passed here (or none
    // was), and remembers it. Compares the geometry, clip rectangles,
    // textures and display size byte for byte, not a hash: a frame that
    // changed is never taken for an old one.
    bool changed(const ImDrawData& draw_data);

    // The window's pixels were lost or a texture's content changed: the
    // next frame is presented whatever it draws.
    void invalidate() { valid_ = false; }

private:
    std::vector<std::uint8_t> last_;
    std::vector<std::uint8_t> next_;
    bool valid_ = false;
};

}  // namespace tarv
