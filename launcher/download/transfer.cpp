#include "launcher/download/transfer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "launcher/download/partial_download.hpp"

namespace tarv::launcher {

using std::chrono::milliseconds;

bool Deadline::passed() const { return std::chrono::steady_clock::now() + milliseconds(100) >= at_; }

milliseconds Deadline::left() const {
    const auto left = std::chrono::duration_cast<milliseconds>(at_ - std::chrono::steady_clock::now());
    return std::max(left, milliseconds(1));
}

std::string Deadline::explain(std::string error) const {
    if (!passed()) return error;
    return fmt::format("update step not finished within its {} budget: {}", seconds_text(budget_), error);
}

Status Downloader::download(const std::string& location, const ChunkSink& sink, const PartialFile* partial) const {
    std::uint64_t received = 0;
    if (observer) observer->download_started(partial ? std::optional<std::uint64_t>(partial->size) : std::nullopt);
    const ChunkSink watched = [&](std::string_view bytes) -> Status {
        if (observer && observer->skipped()) return fail("cancelled");
        auto taken = sink(bytes);
        if (!taken) return taken;
        received += bytes.size();
        if (observer) observer->received(received);
        return taken;
    };
    if (partial && fetch_into) {
        // A kept download its sink refused is dropped; a skip is no refusal:
        // what came stays for the next start.
        const auto stopped = [this] { return observer && observer->skipped(); };
        return fetch_partial(fetch_into, deadline, location, *partial, watched, stopped);
    }
    std::optional<std::string> sink_error;
    const ChunkSink guarded = [&](std::string_view bytes) -> Status {
        auto taken = watched(bytes);
        if (!taken) sink_error = taken.error();
        return taken;
    };
    const milliseconds budget = deadline.left();
    Status fetched;
    if (fetch_into) {
        fetched = fetch_into(location, ARTIFACT_LIMIT, budget, guarded, nullptr);
    } else if (auto bytes = fetch(location, ARTIFACT_LIMIT, budget); !bytes) {
        fetched = std::unexpected(std::move(bytes.error()));
    } else {
        fetched = guarded(*bytes);
    }
    if (sink_error) return fail(*sink_error);
    if (!fetched) return fail(deadline.explain(std::move(fetched.error())));
    return fetched;
}

}  // namespace tarv::launcher
