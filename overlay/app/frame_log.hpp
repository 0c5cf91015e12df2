#pragma once
// A record of the frame loop for the hostile-service tests. With
// OVERLAY_FRAME_LOG naming a file, every frame appends "frame {steady-clock
// ns}", and every change of the shown link state appends "state {variant}"
// ("state Problem: {message}"). The test reads the file while the overlay
// runs, so each line reaches the file at once, in one write. Nothing else is
// ever written to it: no token, no link secret, no feed.

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "overlay/service/shared_link.hpp"

namespace tarv {

// The longest message a state line carries; an HTTP error body may be
// megabytes long.
inline constexpr std::size_t FRAME_LOG_MESSAGE_LIMIT = 1024;

// "state Connecting", ..., "state Problem: {message}", with line breaks and
// other control characters in the message turned into spaces and a long
// message cut at a character boundary and ended with "…".
std::string frame_log_state_line(const LinkState& state);

class FrameLog {
public:
    // The log appending to `path`, or nullptr when the file cannot be opened
    // (one line on standard error says why).
    static std::unique_ptr<FrameLog> open(const std::string& path);

    explicit FrameLog(std::ofstream out) : out_(std::move(out)) {}

    // One frame at `now`, with the state that frame shows.
    void record(std::chrono::steady_clock::time_point now, const LinkState& state);

private:
    void write_line(const std::string& line);

    std::ofstream out_;
    std::string last_state_;
};

}  // namespace tarv
