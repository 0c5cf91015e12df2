/*
 * Turns a file's size into a time budget and runs one download under it, reporting the sink's
 * error first, then a missed deadline, then the fetcher's own result.
 */
#include "launcher/download/transfer.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tarv::launcher {

using std::chrono::milliseconds;

milliseconds UpdateTimes::artifact_budget(std::optional<std::uint64_t> size) const {
    const std::uint64_t bytes = std::min(size.value_or(ARTIFACT_LIMIT), ARTIFACT_LIMIT);
    const std::uint64_t rate = std::max<std::uint64_t>(artifact_min_rate, 1);
    // At the defaults, 6,553,600 bytes at 65,536 per second take 100 s, plus 60 s of grace: 160 s.
    // The cap on bytes keeps the product far from overflow, and the floor of 1 on the rate avoids
    // dividing by zero.
    return artifact_grace + milliseconds(bytes * 1000 / rate);
}

bool Deadline::passed() const { return std::chrono::steady_clock::now() + milliseconds(100) >= at_; }

milliseconds Deadline::left() const {
    const auto left = std::chrono::duration_cast<milliseconds>(at_ - std::chrono::steady_clock::now());
    return std::max(left, milliseconds(1));
}

Status Downloader::download(const std::string& location, std::optional<std::uint64_t> size,
                            const ChunkSink& sink) const {
    std::optional<std::string> sink_error;
    const ChunkSink guarded = [&](std::string_view bytes) -> Status {
        auto taken = sink(bytes);
        if (!taken) sink_error = taken.error();
        return taken;
    };
    const milliseconds budget = times.artifact_budget(size);
    const Deadline deadline(budget);
    Status fetched;
    if (fetch_into) {
        fetched = fetch_into(location, ARTIFACT_LIMIT, budget, guarded);
    } else if (auto bytes = fetch(location, ARTIFACT_LIMIT, budget); !bytes) {
        fetched = std::unexpected(std::move(bytes.error()));
    } else {
        fetched = guarded(*bytes);
    }
    if (sink_error) return fail(*sink_error);
    // Only a failed fetch is held against the clock; one that completes late still counts.
    if (!fetched && deadline.passed()) {
        return fail(
            fmt::format("download not finished within its {} budget: {}", seconds_text(budget), fetched.error()));
    }
    return fetched;
}

}  // namespace tarv::launcher
