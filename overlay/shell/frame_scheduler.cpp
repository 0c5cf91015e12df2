#include "overlay/shell/frame_scheduler.hpp"

namespace tarv {

FrameScheduler::Wait FrameScheduler::next_wait(Clock::time_point now) const {
    if (!repaint_at_) return {Wait::Kind::Forever, {}};
    if (*repaint_at_ > now) return {Wait::Kind::Until, *repaint_at_};
    return {Wait::Kind::Poll, {}};
}

bool FrameScheduler::frame_due(bool input_seen, bool app_wants_frame, Clock::time_point now) {
    // With no repaint pending the loop slept until something woke it, and
    // whatever woke it gets a frame.
    const bool timer_due = !repaint_at_ || now >= *repaint_at_;
    if (!input_seen && !app_wants_frame && !timer_due) return false;
    repaint_at_.reset();
    return true;
}

bool FrameScheduler::ask_backend(bool input_seen) {
    const bool ask = input_seen || ask_backend_next_;
    ask_backend_next_ = input_seen;
    return ask;
}

void FrameScheduler::pause_until(Clock::time_point until) {
    paused_ = true;
    repaint_at_ = until;
}

void FrameScheduler::resume(Clock::time_point now) {
    if (!paused_) return;
    paused_ = false;
    repaint_at_ = now;
    // The window's size and pointer may have changed while it was away.
    ask_backend_next_ = true;
}

}  // namespace tarv
