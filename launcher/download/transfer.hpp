#pragma once
// Downloads within their time budgets: the fetch functions the update is
// handed (the real fetcher, or a test's), the budgets, and the words for a
// download that ran out of its time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/http.hpp"
#include "common/result.hpp"
#include "launcher/download/fetch.hpp"

namespace tarv::launcher {

// The manifest and its signature together must arrive within this; a host
// that sends one byte a second would otherwise hold the overlay's start for
// weeks (the update runs first).
inline constexpr std::chrono::seconds MANIFEST_DEADLINE{30};
// The artifact's budget is this plus its size at the floor rate below (the
// size limit when the manifest gives none): a slow line gets through, a host
// that drips it does not.
inline constexpr std::chrono::seconds ARTIFACT_GRACE{60};
inline constexpr std::uint64_t ARTIFACT_MIN_RATE = 64 * 1024;  // bytes per second

struct UpdateTimes {
    std::chrono::milliseconds manifest_deadline = MANIFEST_DEADLINE;
    std::chrono::milliseconds artifact_grace = ARTIFACT_GRACE;
    std::uint64_t artifact_min_rate = ARTIFACT_MIN_RATE;

    // The whole artifact's budget for a given size.
    std::chrono::milliseconds artifact_budget(std::optional<std::uint64_t> size) const;
};

// A fetch within `budget` (zero: none) overall.
using FetchFunction = std::function<Result<std::string>(std::string_view location, std::uint64_t limit,
                                                        std::chrono::milliseconds budget)>;
using FetchIntoFunction = std::function<Status(std::string_view location, std::uint64_t limit,
                                               std::chrono::milliseconds budget, const ChunkSink& sink)>;

using http::seconds_text;

// A moment by the steady clock, as the fetcher's limits see it.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds budget) : at_(std::chrono::steady_clock::now() + budget) {}
    // The client measures its limit from a moment a little after ours and
    // may stop a few milliseconds short of it by our clock.
    bool passed() const;
    // At least one millisecond: zero would mean "no limit".
    std::chrono::milliseconds left() const;

private:
    std::chrono::steady_clock::time_point at_;
};

// The artifact's downloads: piece by piece through `fetch_into` when there
// is one, else in one piece through `fetch` (tests).
struct Downloader {
    const FetchFunction& fetch;
    const FetchIntoFunction& fetch_into;
    const UpdateTimes& times;

    // Up to ARTIFACT_LIMIT bytes from `location` into `sink`, within the
    // budget of a file of `size`. The fetcher words a failed write as a
    // failed read; the sink knows what went wrong, so its text wins.
    Status download(const std::string& location, std::optional<std::uint64_t> size, const ChunkSink& sink) const;
};

}  // namespace tarv::launcher
