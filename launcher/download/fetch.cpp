/*
 * Fetches a file named by an HTTPS URL, a plain-HTTP URL on this machine or a local path, either
 * as one string or into a sink. Both public functions lead to one routine that classifies the
 * location, refuses other plain HTTP, and then downloads or reads from disk. Either way the same
 * byte limit holds and failures come back as text. A resume's head check applies to both routes,
 * with a file from disk presented as a 200 answer.
 */
#include "launcher/download/fetch.hpp"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "common/http.hpp"
#include "launcher/system/file_system.hpp"
#include "launcher/system/native_string.hpp"

namespace tarv::launcher {
namespace {

Result<std::string> download(std::string_view location, std::uint64_t limit, LocationKind kind,
                             const FetchSettings& settings, const ChunkSink* sink, const Resume* resume) {
    http::Options options;
    options.connect_timeout = UPDATE_CONNECT_TIMEOUT;
    options.stall_timeout = settings.read_timeout;
    options.total_timeout = settings.total_timeout;
    options.extra_ca_pem = settings.extra_ca_pem;
    options.max_redirects = 5;
    options.max_body_bytes = limit;
    options.user_agent = settings.user_agent;
    // An HTTPS start never drops to plain HTTP; a plain-HTTP start stays
    // where it began, on this machine.
    options.allow_plain_http = kind == LocationKind::LocalHttp;
    options.redirects = kind == LocationKind::LocalHttp ? http::Redirects::same_origin : http::Redirects::any;
    // Without a sink, the body is handed back in the returned string instead.
    if (sink) options.body_sink = *sink;
    options.cancelled = settings.cancelled;

    http::Request request;
    request.url = std::string(location);
    if (resume) {
        // The one header beyond the client's defaults: the rest of a file
        // that an earlier run cut short.
        if (resume->from > 0) request.range_from = resume->from;
        // The callback keeps only the pointer, so `resume` must live until the request is over. A
        // missing Content-Range header reaches the check as empty text.
        options.on_head = [resume](const http::Head& head) {
            return resume->check_head(head.status, head.field("content-range").value_or(""));
        };
    }

    http::Outcome outcome;
    // Failures here are values, so an exception from the client is turned into one instead of
    // passing through callers that expect a `Result`.
    try {
        outcome = http::perform(request, options);
    } catch (const std::exception& e) {
        return fail(fmt::format("download {}: {}", location, e.what()));
    }
    if (!outcome) {
        const auto& failure = outcome.error();
        switch (failure.kind) {
            case http::FailureKind::body_limit: return fail(fmt::format("download exceeded the {}-byte limit", limit));
            case http::FailureKind::in_body: return fail(fmt::format("read download: {}", failure.message));
            // Leaves the switch for the message below, which names the location.
            case http::FailureKind::before_head: break;
        }
        return fail(fmt::format("download {}: {}", location, failure.message));
    }
    // Runs ahead of the general status tests so that the resume's own message wins, for example on
    // 416, the answer to a range the server cannot satisfy. If the check accepts the status, the
    // tests below still fail it, since they cover everything from 300 up.
    if (resume && outcome->status >= 300) {
        if (auto checked = resume->check_head(outcome->status, ""); !checked) return std::unexpected(checked.error());
    }
    if (outcome->status >= 400) {
        return fail(fmt::format("download {}: {}: status code {}", location, outcome->url, outcome->status));
    }
    // A 3xx that came back was not followed (300, 304, or no Location): its
    // body is a page about the file, never the file.
    if (outcome->status >= 300) {
        return fail(fmt::format("download {}: {}: status code {} without an address to follow", location, outcome->url,
                                outcome->status));
    }
    return std::move(outcome->body);
}

}  // namespace

std::string launcher_user_agent(std::string_view installed_version, std::string_view channel) {
    return fmt::format("{} ({}; {})", LAUNCHER_PRODUCT, installed_version, channel);
}

LocationKind classify_location(std::string_view location) {
    if (location.starts_with("https://")) return LocationKind::Https;
    if (location.starts_with("http://")) {
        return http::is_plain_http_to_localhost(location) ? LocationKind::LocalHttp : LocationKind::InsecureHttp;
    }
    return LocationKind::FilePath;
}

namespace {

Result<std::string> fetch(FileSystem& fs, std::string_view location, std::uint64_t limit, const FetchSettings& settings,
                          const ChunkSink* sink, const Resume* resume = nullptr) {
    const LocationKind kind = classify_location(location);
    switch (kind) {
        case LocationKind::InsecureHttp: return fail("insecure update URLs are not allowed");
        case LocationKind::Https:
        case LocationKind::LocalHttp: return download(location, limit, kind, settings, sink, resume);
        case LocationKind::FilePath: break;
    }
    // One byte past the limit is enough to know the file is too long.
    const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
    auto bytes = fs.read_file(path_from_utf8(location), cap);
    if (!bytes) return fail(fmt::format("read {}: {}", location, bytes.error()));
    // With a limit of 10, a 50-byte file is read only up to 11 bytes, which is enough to fail
    // here. The cap above leaves UINT64_MAX as it is because adding one would wrap to 0.
    if (bytes->size() > limit) return fail(fmt::format("file exceeded the {}-byte limit", limit));
    if (resume) {
        // A local read starts at the first byte whatever `resume->from` says, so the check is told
        // of a full answer: status 200 and no content range.
        if (auto checked = resume->check_head(200, ""); !checked) return std::unexpected(checked.error());
    }
    if (sink) {
        // The sink gets the whole file as a single piece, and is called once even when the file is
        // empty. The returned string is then empty, as the data has already been delivered.
        if (auto taken = (*sink)(*bytes); !taken) return std::unexpected(std::move(taken.error()));
        return std::string();
    }
    return bytes;
}

}  // namespace

Result<std::string> fetch_bytes(FileSystem& fs, std::string_view location, std::uint64_t limit,
                                const FetchSettings& settings) {
    return fetch(fs, location, limit, settings, nullptr);
}

// Passes on only success or failure; the string from `fetch` is dropped because the data went to
// the sink.
Status fetch_into(FileSystem& fs, std::string_view location, std::uint64_t limit, const ChunkSink& sink,
                  const FetchSettings& settings, const Resume* resume) {
    auto fetched = fetch(fs, location, limit, settings, &sink, resume);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    return {};
}

}  // namespace tarv::launcher
