/*
 * Flattens what an ImGui frame would draw into bytes and compares them with the previous frame's.
 * Each call fills next_, compares it with last_ and swaps the two, so the newest picture becomes
 * the reference and the older buffer's storage is reused.
 */
#include "overlay/shell/presented_frame.hpp"

#include <cstring>
#include <type_traits>

#include <imgui.h>

namespace tarv {
namespace {

template <typename T>
void append(std::vector<std::uint8_t>& out, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

template <typename T>
void append_all(std::vector<std::uint8_t>& out, const ImVector<T>& items) {
    static_assert(std::is_trivially_copyable_v<T>);
    // The count goes first, so bytes cannot shift between neighbouring buffers and still compare
    // equal.
    append(out, items.Size);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(items.Data);
    out.insert(out.end(), bytes, bytes + static_cast<std::size_t>(items.Size) * sizeof(T));
}

}  // namespace

bool PresentedFrame::changed(const ImDrawData& draw_data) {
    next_.clear();
    append(next_, draw_data.DisplayPos);
    append(next_, draw_data.DisplaySize);
    append(next_, draw_data.FramebufferScale);
    append(next_, draw_data.CmdListsCount);
    for (int i = 0; i < draw_data.CmdListsCount; ++i) {
        const ImDrawList& list = *draw_data.CmdLists[i];
        append_all(next_, list.VtxBuffer);
        append_all(next_, list.IdxBuffer);
        append(next_, list.CmdBuffer.Size);
        // Field by field: ImDrawCmd has padding, whose bytes are not part of
        // the picture.
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            append(next_, cmd.ClipRect);
            append(next_, cmd.TextureId);
            append(next_, cmd.VtxOffset);
            append(next_, cmd.IdxOffset);
            append(next_, cmd.ElemCount);
            append(next_, cmd.UserCallback);
            append(next_, cmd.UserCallbackData);
        }
    }
    // With valid_ false, the first call and the one after invalidate() report a change even for
    // identical bytes. The swap must follow this comparison.
    const bool same = valid_ && next_ == last_;
    last_.swap(next_);
    valid_ = true;
    return !same;
}

}  // namespace tarv
