#pragma once
// What the update tells whoever watches it (the launcher's progress window or
// terminal line, a test) and the one thing it asks back: whether the player
// skipped it. Every call comes from the thread that runs the update; an
// implementation that another thread reads keeps its own lock.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarv::launcher {

class UpdateObserver {
public:
    virtual ~UpdateObserver() = default;

    // The update goes ahead with this release; `notes` is the manifest's
    // short text about it (empty when it has none).
    virtual void fetching(std::string_view version, std::string_view notes) {
        (void)version;
        (void)notes;
    }
    // A download begins (each route that is tried has its own), of
    // `expected` bytes when that is known.
    virtual void download_started(std::optional<std::uint64_t> expected) { (void)expected; }
    // All the bytes of the current download so far.
    virtual void received(std::uint64_t bytes) { (void)bytes; }
    // The install's renames are about to begin. False when the player has
    // skipped already: then nothing is installed. From true on, a skip is
    // refused, so no rename is cut short by one.
    virtual bool installing() { return true; }
    // Asked between steps and by the fetcher, also while no byte arrives.
    virtual bool skipped() const { return false; }
};

}  // namespace tarv::launcher
