/*
 * Appends a text record of frames and state changes to a file. `open` yields a log only if the
 * stream opened, and `record` writes a frame line each time, then a state line when its text
 * differs from the last one. The texts are compared after shortening, so long messages with the
 * same excerpt count as one state.
 */
#include "overlay/app/frame_log.hpp"

#include <filesystem>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace tarv {
std::string frame_log_state_line(const LinkState& state) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, link_state::Connecting>) return "state Connecting";
            if constexpr (std::is_same_v<S, link_state::Pairing>) return "state Pairing";
            if constexpr (std::is_same_v<S, link_state::Live>) return "state Live";
            if constexpr (std::is_same_v<S, link_state::Mock>) return "state Mock";
            // `if constexpr` drops this branch for the other states, so they need no `message`.
            if constexpr (std::is_same_v<S, link_state::Problem>) {
                return "state Problem: " + text_excerpt(s.message, FRAME_LOG_MESSAGE_LIMIT);
            }
        },
        state);
}

std::unique_ptr<FrameLog> FrameLog::open(const std::string& name) {
    // The name is taken as UTF-8; a path built from a plain string would follow the code page on
    // Windows.
    const std::filesystem::path path(std::u8string(name.begin(), name.end()));
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) {
        fmt::print(stderr, "frame log {}: {}\n", name, last_os_error());
        return nullptr;
    }
    return std::make_unique<FrameLog>(std::move(out));
}

void FrameLog::record(std::chrono::steady_clock::time_point now, const LinkState& state) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    write_line(fmt::format("frame {}\n", ns));
    std::string line = frame_log_state_line(state);
    // `last_state_` starts empty, which no state line is, so the first frame writes its state.
    if (line == last_state_) return;
    write_line(line + "\n");
    last_state_ = std::move(line);
}

void FrameLog::write_line(const std::string& line) {
    // Lines stay far below the stream's buffer, so write and flush make one
    // system call and a reader never sees half a line.
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
}

}  // namespace tarv
