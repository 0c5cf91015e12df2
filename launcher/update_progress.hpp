#pragma once
// How the update goes, shared between the thread that runs it (which tells
// it, as its observer) and the thread that shows it (which reads it and
// passes on the player's skip). Every member takes the one lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/download/update_observer.hpp"

namespace tarv::launcher {

enum class ProgressPhase {
    checking,     // the manifest and the decision
    downloading,  // a release's bytes
    installing,   // the renames: no skip any more
};

struct ProgressSnapshot {
    ProgressPhase phase = ProgressPhase::checking;
    std::string version;
    std::string notes;
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> expected;
    // Since the current download began, for its rate.
    std::chrono::steady_clock::duration elapsed{};
    bool skip_requested = false;
    bool finished = false;
};

class UpdateProgress final : public UpdateObserver {
public:
    void fetching(std::string_view version, std::string_view notes) override;
    void download_started(std::optional<std::uint64_t> expected) override;
    void received(std::uint64_t bytes) override;
    bool installing() override;
    bool skipped() const override;

    // The watcher's side. A skip is taken until the install's renames begin;
    // false after that, or once the update has ended.
    bool request_skip();
    ProgressSnapshot snapshot() const;
    // The update has ended (the thread that ran it says so last).
    void finish();
    // True once finished, waiting at most `d`.
    bool wait_finished_for(std::chrono::milliseconds d) const;
    void wait_finished() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable finished_changed_;
    ProgressSnapshot state_;
    std::chrono::steady_clock::time_point download_began_{};
};

}  // namespace tarv::launcher
