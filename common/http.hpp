#pragma once
// One HTTP(S) request at a time, each on a fresh connection with nothing kept
// from the one before. Server certificates are always checked against the
// root list built into the program; the system store and proxy settings are
// never consulted, and no option turns the check off.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace tarv::http {

// A refused or redirecting answer (status 300 or more) keeps no more of its
// body than this, or `max_body_bytes` when that is smaller: it is read only
// for the start of an error line (the link worker quotes 200 bytes), and a
// host must not make a client hold a 150 MiB error page.
inline constexpr std::uint64_t REFUSED_BODY_LIMIT = 16 * 1024;

enum class Redirects {
    none,         // a 3xx answer is returned as it is
    same_origin,  // followed only to the same scheme, host and port
    any,          // followed to any host over the allowed protocols
};

// Each caller chooses its own settings; a zero duration means "no limit".
struct Options {
    std::chrono::milliseconds total_timeout{0};
    std::chrono::milliseconds connect_timeout{0};
    // The transfer fails once nothing has arrived for this long.
    std::chrono::milliseconds stall_timeout{0};
    Redirects redirects = Redirects::none;
    int max_redirects = 5;
    // Larger bodies of a success answer fail with `FailureKind::body_limit`;
    // the response is never held in memory beyond this many bytes (nor an
    // answer of status 300 or more beyond `REFUSED_BODY_LIMIT`, its body cut).
    std::uint64_t max_body_bytes = 4 * 1024 * 1024;
    // Empty: no User-Agent header is sent.
    std::string user_agent;
    // Plain HTTP is refused unless allowed here, for the first request and
    // for every redirect.
    bool allow_plain_http = false;
    // Extra trusted roots in PEM form, added to the built-in list (tests hand
    // in the CA of their local server here).
    std::string extra_ca_pem;
    // When set, the body of a success answer (status below 300) is handed
    // here piece by piece as it arrives, within `max_body_bytes`, and not
    // kept in `Response::body`. An error it returns ends the request as
    // `FailureKind::in_body` with that text.
    std::function<Status(std::string_view)> body_sink;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Appended to the URL, percent-encoded.
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;
};

// Any answer the server gave, whatever its status.
struct Response {
    long status = 0;
    std::string body;
    // The address that gave this answer (differs from the request's after a
    // followed redirect).
    std::string url;
};

enum class FailureKind {
    before_head,  // no complete response head: resolution, connection, TLS, time-out, refused redirect
    in_body,      // the head arrived, reading the body failed (time-out, connection lost)
    body_limit,   // the body was larger than `max_body_bytes`
};

// A transport failure, kept apart from HTTP status answers.
struct Failure {
    FailureKind kind = FailureKind::before_head;
    std::string message;  // one line
    // The status of the response head, when one arrived.
    std::optional<long> status;
};

using Outcome = std::expected<Response, Failure>;

Outcome perform(const Request& request, const Options& options);

// The built-in roots, PEM certificates one after the other.
std::string_view built_in_roots();

// The reference resolved against the absolute URL `base` by the rules of
// RFC 3986 ("a", "../a", "/a", "//host/a", "?q" and absolute URLs alike), as
// curl's URL parser does it. The error is one line.
std::expected<std::string, std::string> resolve_reference(std::string_view base, std::string_view reference);

// True for "http://localhost", optionally with ":port", followed by the end or
// a path, query or fragment. Plain HTTP is acceptable only to this host: any
// other host, user information, or a host that merely starts with
// "localhost" is not.
bool is_plain_http_to_localhost(std::string_view url);

// A time limit as messages show it: "30 s", "1.5 s".
std::string seconds_text(std::chrono::milliseconds d);

}  // namespace tarv::http
