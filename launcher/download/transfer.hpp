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
#include "launcher/download/update_observer.hpp"

namespace tarv::launcher {

// The whole update step, the manifest, its signature and every route it
// tries, ends within this; past it the installed overlay starts. A host that
// drips each transfer would otherwise hold the start for as long as all of
// their budgets together, on every start (the update runs first).
inline constexpr std::chrono::seconds UPDATE_BUDGET{90};

struct UpdateTimes {
    std::chrono::milliseconds budget = UPDATE_BUDGET;
};

// A fetch within `budget` (zero: none) overall.
using FetchFunction = std::function<Result<std::string>(std::string_view location, std::uint64_t limit,
                                                        std::chrono::milliseconds budget)>;
// With `resume`, a download kept as it comes (fetch.hpp).
using FetchIntoFunction =
    std::function<Status(std::string_view location, std::uint64_t limit, std::chrono::milliseconds budget,
                         const ChunkSink& sink, const Resume* resume)>;

using http::seconds_text;

// The end of a budget by the steady clock, as the fetcher's limits see it.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds budget)
        : budget_(budget), at_(std::chrono::steady_clock::now() + budget) {}
    // The client measures its limit from a moment a little after ours and
    // may stop a few milliseconds short of it by our clock.
    bool passed() const;
    // At least one millisecond: zero would mean "no limit".
    std::chrono::milliseconds left() const;
    // A failure at the deadline says so first: the client's own words
    // ("timed out after 1998 milliseconds") do not tell which limit it was.
    std::string explain(std::string error) const;

private:
    std::chrono::milliseconds budget_;
    std::chrono::steady_clock::time_point at_;
};

struct PartialFile;

// The artifact's downloads: piece by piece through `fetch_into` when there
// is one, else in one piece through `fetch` (tests).
struct Downloader {
    const FetchFunction& fetch;
    const FetchIntoFunction& fetch_into;
    // The update step's, shared by every route.
    const Deadline& deadline;
    // Told of each download and its bytes; a skip it reports ends the
    // download at the next piece (the fetch itself ends through its own
    // setting).
    UpdateObserver* observer = nullptr;

    // Up to ARTIFACT_LIMIT bytes from `location` into `sink`, within what is
    // left of the deadline. The fetcher words a failed write as a failed
    // read; the sink knows what went wrong, so its text wins. With `partial`
    // (and `fetch_into`), the bytes are kept there as they come and a cut
    // download is taken up where it ended (partial_download.hpp).
    Status download(const std::string& location, const ChunkSink& sink, const PartialFile* partial = nullptr) const;
};

}  // namespace tarv::launcher
