#include "launcher/download/transfer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "launcher/download/partial_download.hpp"

namespace tarv::launcher {

using std::chrono::milliseconds;

std::string seconds_text(milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
    return fmt::format("{:.3g} s", static_cast<double>(d.count()) / 1000.0);
}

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
    if (partial && fetch_into) return fetch_partial(fetch_into, deadline, location, *partial, sink);
    std::optional<std::string> sink_error;
    const ChunkSink guarded = [&](std::string_view bytes) -> Status {
        auto taken = sink(bytes);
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
