/*
 * Keeps the update's progress in one record that the updating thread changes and the showing
 * thread copies out whole. A skip and the install exclude each other: request_skip and installing
 * each test and set under the same lock, so the one that comes first makes the other return false.
 * finish sets the flag on which both waits sleep.
 */
#include "launcher/update_progress.hpp"

namespace tarv::launcher {

void UpdateProgress::fetching(std::string_view version, std::string_view notes) {
    std::lock_guard lock(mutex_);
    state_.version = std::string(version);
    state_.notes = std::string(notes);
    state_.phase = ProgressPhase::downloading;
    download_began_ = std::chrono::steady_clock::now();
}

void UpdateProgress::download_started(std::optional<std::uint64_t> expected) {
    std::lock_guard lock(mutex_);
    state_.phase = ProgressPhase::downloading;
    // Count and clock restart together, so the rate covers this download alone.
    state_.bytes = 0;
    state_.expected = expected;
    download_began_ = std::chrono::steady_clock::now();
}

void UpdateProgress::received(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    state_.bytes = bytes;
}

bool UpdateProgress::installing() {
    std::lock_guard lock(mutex_);
    if (state_.skip_requested) return false;
    state_.phase = ProgressPhase::installing;
    return true;
}

bool UpdateProgress::skipped() const {
    std::lock_guard lock(mutex_);
    return state_.skip_requested;
}

bool UpdateProgress::request_skip() {
    std::lock_guard lock(mutex_);
    if (state_.phase == ProgressPhase::installing || state_.finished) return false;
    state_.skip_requested = true;
    return true;
}

ProgressSnapshot UpdateProgress::snapshot() const {
    std::lock_guard lock(mutex_);
    ProgressSnapshot copy = state_;
    // Worked out for the copy alone; outside a download elapsed stays zero.
    if (state_.phase == ProgressPhase::downloading) copy.elapsed = std::chrono::steady_clock::now() - download_began_;
    return copy;
}

void UpdateProgress::finish() {
    {
        std::lock_guard lock(mutex_);
        state_.finished = true;
    }
    finished_changed_.notify_all();
}

bool UpdateProgress::wait_finished_for(std::chrono::milliseconds d) const {
    std::unique_lock lock(mutex_);
    // The flag is tested before sleeping, so a finish that came earlier returns true at once and a
    // spurious wakeup does not end the wait.
    return finished_changed_.wait_for(lock, d, [this] { return state_.finished; });
}

void UpdateProgress::wait_finished() const {
    std::unique_lock lock(mutex_);
    finished_changed_.wait(lock, [this] { return state_.finished; });
}

}  // namespace tarv::launcher
