#pragma once
// When the shell waits, runs a frame, and asks the windowing system again.
// Pure: the loop in gui_shell.cpp feeds it what happened and does what it
// says, so the rules are tested as a table without a window.

#include <chrono>
#include <optional>

namespace tarv {

class FrameScheduler {
public:
    using Clock = std::chrono::steady_clock;

    // How the loop waits for events before its next turn.
    struct Wait {
        enum class Kind { Poll, Until, Forever };
        Kind kind = Kind::Poll;
        Clock::time_point until{};  // with Until
        bool operator==(const Wait&) const = default;
    };

    // The first frame is due at once.
    explicit FrameScheduler(Clock::time_point now) : repaint_at_(now) {}

    Wait next_wait(Clock::time_point now) const;

    // After the events of one turn: a frame runs when its time has come (or
    // none was set), on input, or when the app's between-frames work asks
    // for one. A frame that runs consumes the pending repaint; the frame
    // asks for its next.
    bool frame_due(bool input_seen, bool app_wants_frame, Clock::time_point now);

    void request_repaint_at(Clock::time_point when) { repaint_at_ = when; }

    // While the app is off the screen no frame runs: the loop only wakes
    // by `until` (or earlier, for an event) to ask the app again. The first
    // turn after the pause ends runs a frame at once.
    void pause_until(Clock::time_point until);
    void resume(Clock::time_point now);
    bool paused() const { return paused_; }

    // Whether this frame asks ImGui's platform backend for window size,
    // focus and pointer (round trips to the X server). Those change only
    // with an event; the frame after an event asks once more, because a
    // click whose press and release came together shows the press to one
    // frame and the release only to the next.
    bool ask_backend(bool input_seen);

    // Between-frames work waits for the first frame, which must not wait for it.
    bool first_frame_drawn() const { return first_frame_drawn_; }
    void mark_first_frame_drawn() { first_frame_drawn_ = true; }

private:
    std::optional<Clock::time_point> repaint_at_;
    bool ask_backend_next_ = true;
    bool first_frame_drawn_ = false;
    bool paused_ = false;
};

}  // namespace tarv
