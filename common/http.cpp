#include "common/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>

#include <fmt/format.h>

// The Mozilla root list from the build machine's ca-certificates package,
// embedded at build time so no file or system store is read at run time.
extern "C" const char tarv_ca_bundle[];
extern "C" const char tarv_ca_bundle_end[];

namespace tarv::http {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStrDeleter {
    void operator()(char* s) const { curl_free(s); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using CurlStr = std::unique_ptr<char, CurlStrDeleter>;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Failure failure(FailureKind kind, std::string message, std::optional<long> status = std::nullopt) {
    return Failure{kind, std::move(message), status};
}

std::string one_line(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return std::nullopt;
    CurlStr owned(raw);
    return std::string(raw);
}

// The absolute URL with the query parameters appended, percent-encoded.
std::expected<std::string, Failure> build_url(const Request& request) {
    Url url(curl_url());
    if (!url) return std::unexpected(failure(FailureKind::before_head, "out of memory"));
    // Any scheme parses, so the protocol check below gives its own message
    // whatever protocols this curl was built with.
    if (const auto rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK) {
        return std::unexpected(
            failure(FailureKind::before_head, fmt::format("invalid URL: {}", curl_url_strerror(rc))));
    }
    for (const auto& [name, value] : request.query) {
        const std::string pair = name + "=" + value;
        if (const auto rc = curl_url_set(url.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
            rc != CURLUE_OK) {
            return std::unexpected(
                failure(FailureKind::before_head, fmt::format("invalid query: {}", curl_url_strerror(rc))));
        }
    }
    auto full = url_part(url.get(), CURLUPART_URL);
    if (!full) return std::unexpected(failure(FailureKind::before_head, "invalid URL"));
    return *full;
}

// "scheme://host:port" with the scheme's default port filled in.
std::optional<std::string> origin_of(const std::string& address) {
    Url url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return fmt::format("{}://{}:{}", lower(*scheme), lower(*host), *port);
}

bool scheme_is(const std::string& url, std::string_view scheme) {
    return url.size() > scheme.size() + 3 && lower(url.substr(0, scheme.size() + 3)) == fmt::format("{}://", scheme);
}

// Plain HTTP only where the caller allowed it, and then only to this machine.
bool protocol_allowed(const std::string& url, const Options& options) {
    if (scheme_is(url, "https")) return true;
    return options.allow_plain_http && is_plain_http_to_localhost(url);
}

struct Transfer {
    std::string body;
    const std::function<Status(std::string_view)>* sink = nullptr;
    std::uint64_t sunk = 0;
    std::optional<std::string> sink_error;
    std::uint64_t limit = 0;
    bool over_limit = false;
    // An error or redirect answer whose body went past the limit: its status
    // is the answer, so the body is cut rather than the request failed.
    bool body_cut = false;
    bool head_done = false;
    bool sized = false;
    // The last head's Location, for a redirect whose body was cut: curl
    // reports its own only for a transfer that ended normally.
    std::string location;
    CURL* handle = nullptr;
    // Silence: the last moment anything arrived (or was sent).
    Clock::duration silence_limit{0};
    Clock::time_point last_activity = Clock::now();
    curl_off_t seen_down = 0;
    curl_off_t seen_up = 0;
    bool silent_too_long = false;
};

long response_status(CURL* handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

constexpr std::uint64_t LARGE_BODY_BYTES = 4 * 1024 * 1024;
constexpr long LARGE_BODY_BUFFER = 512 * 1024;  // curl's largest

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->last_activity = Clock::now();
    const bool answer_is_success = response_status(t->handle) < 300;
    // An answer that is not a success is only quoted from: its start is enough.
    const std::uint64_t limit = answer_is_success ? t->limit : std::min(t->limit, REFUSED_BODY_LIMIT);
    if (!t->sized) {
        t->sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
            if (static_cast<std::uint64_t>(length) <= limit) {
                // Room for the announced length at once: growing by doubling
                // faults in and copies about twice the body.
                if (!t->sink || !answer_is_success) t->body.reserve(static_cast<std::size_t>(length));
            } else if (answer_is_success) {
                // Announced too long: no need to take in the first byte.
                t->over_limit = true;
                return 0;
            }
        }
    }
    if (t->sink && answer_is_success) {
        if (t->sunk + n > t->limit) {
            t->over_limit = true;
            return 0;
        }
        t->sunk += n;
        if (auto taken = (*t->sink)(std::string_view(data, n)); !taken) {
            t->sink_error = std::move(taken.error());
            return 0;
        }
        return n;
    }
    if (t->body.size() + n > limit) {
        if (answer_is_success) {
            t->over_limit = true;
        } else {
            t->body.append(data, static_cast<std::size_t>(limit - t->body.size()));
            t->body_cut = true;
        }
        return 0;  // makes curl abort the transfer
    }
    t->body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->last_activity = Clock::now();
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) t->location.clear();
    if (line.size() > 9 && lower(std::string(line.substr(0, 9))) == "location:") {
        line.remove_prefix(9);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
            line.remove_suffix(1);
        t->location = std::string(line);
    }
    if (line == "\r\n" || line == "\n") {
        // Interim 1xx heads are followed by the real one.
        if (response_status(t->handle) >= 200) t->head_done = true;
    }
    return n;
}

// Called by curl at least about once a second, also while nothing moves.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    if (dlnow != t->seen_down || ulnow != t->seen_up) {
        t->seen_down = dlnow;
        t->seen_up = ulnow;
        t->last_activity = now;
    }
    if (t->silence_limit.count() > 0 && now - t->last_activity > t->silence_limit) {
        t->silent_too_long = true;
        return 1;
    }
    return 0;
}

struct Hop {
    Response response;
    std::optional<std::string> location;
};

// One request's settings that do not change from hop to hop.
struct HopRequest {
    const std::string& url;
    const std::string& method;
    const std::string& body;
    const std::vector<std::pair<std::string, std::string>>& headers;
};

std::unexpected<Failure> before_head(std::string message) {
    return std::unexpected(failure(FailureKind::before_head, std::move(message)));
}

std::expected<Easy, Failure> make_handle() {
    Easy easy(curl_easy_init());
    if (!easy) return before_head("could not create an HTTP handle");
    return easy;
}

std::expected<Slist, Failure> header_list(const std::vector<std::pair<std::string, std::string>>& headers) {
    Slist list;
    for (const auto& [name, value] : headers) {
        // A line break in a header would let the value forge further headers.
        const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
        if (std::ranges::any_of(name, bad) || std::ranges::any_of(value, bad)) {
            return before_head(fmt::format("invalid value for header {}", one_line(name)));
        }
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) return before_head("out of memory");
        (void)list.release();
        list.reset(grown);
    }
    return list;
}

// Where the request may go, and that nothing of the environment steers it.
void apply_destination(CURL* h, const std::string& url, const Options& options) {
    const char* protocols = options.allow_plain_http ? "http,https" : "https";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked and followed by `perform`
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Proxy variables of the environment are never consulted.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
}

void apply_tls_policy(CURL* h, curl_blob& roots) {
    // Only the built-in roots (plus a caller's extra CA): no CA file or
    // folder of the system. On Windows, curl then builds the chain with
    // these as the only roots, never the system's store.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
    // The same floor on every platform: Schannel would otherwise still offer
    // TLS 1.0 and 1.1 where the system has them on. The ceiling is the
    // system's (TLS 1.3 where it has it).
    curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    // Schannel asks the CA whether the certificate was revoked. A revoked
    // one is refused; a CA that cannot be reached (offline, a firewall, a
    // captive portal) must not cut the player off. Other TLS libraries here
    // do no revocation check and ignore this.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

void apply_callbacks(CURL* h, Transfer& transfer, const Slist& headers, const Options& options,
                     std::array<char, CURL_ERROR_SIZE>& errbuf) {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (options.max_body_bytes > LARGE_BODY_BYTES) {
        // A large download in curl's default 16 KiB reads costs a poll and a
        // receive per 16 KiB: 20,000 system calls for an update.
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, LARGE_BODY_BUFFER);
    }
}

void apply_method(CURL* h, const std::string& method, const std::string& body) {
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (body.empty()) return;
    }
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
}

std::expected<void, Failure> apply_time_limits(CURL* h, const Options& options, Transfer& transfer,
                                               std::optional<Clock::time_point> deadline) {
    if (deadline) {
        // Redirects share one deadline: each hop gets what is left of it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return before_head("operation timed out");
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (options.connect_timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    }
    // Silence, not slowness: a steady trickle goes on for as long as it
    // takes (up to the deadline), a peer that sends nothing for the whole
    // span ends the call.
    if (options.stall_timeout.count() > 0) {
        transfer.silence_limit = options.stall_timeout;
        transfer.last_activity = Clock::now();
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    }
    return {};
}

// What a finished transfer comes to: a failure of the transport, or the
// answer with the redirect target it names.
std::expected<Hop, Failure> classify(CURL* h, CURLcode rc, Transfer& transfer, const std::string& url,
                                     const Options& options, const std::array<char, CURL_ERROR_SIZE>& errbuf) {
    const long status = response_status(h);
    const std::optional<long> head_status = status > 0 ? std::optional<long>(status) : std::nullopt;
    if (rc != CURLE_OK && !transfer.body_cut) {
        if (transfer.sink_error) {
            return std::unexpected(failure(FailureKind::in_body, std::move(*transfer.sink_error), head_status));
        }
        if (transfer.over_limit) {
            return std::unexpected(failure(
                FailureKind::body_limit,
                fmt::format("response body is larger than the {}-byte limit", options.max_body_bytes), head_status));
        }
        std::string message = transfer.silent_too_long
                                  ? fmt::format("nothing received for {}", seconds_text(options.stall_timeout))
                              : errbuf[0] != '\0' ? std::string(errbuf.data())
                                                  : std::string(curl_easy_strerror(rc));
        return std::unexpected(failure(transfer.head_done ? FailureKind::in_body : FailureKind::before_head,
                                       one_line(std::move(message)), head_status));
    }
    Hop hop;
    hop.response.status = status;
    hop.response.body = std::move(transfer.body);
    hop.response.url = url;
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
        hop.location = std::string(location);
    } else if (transfer.body_cut && !transfer.location.empty()) {
        auto resolved = resolve_reference(url, transfer.location);
        if (resolved) hop.location = std::move(*resolved);
    }
    return hop;
}

std::expected<Hop, Failure> perform_one(const HopRequest& request, const Options& options,
                                        std::optional<Clock::time_point> deadline, const std::string& ca_blob) {
    auto easy = make_handle();
    if (!easy) return std::unexpected(easy.error());
    CURL* h = easy->get();
    auto headers = header_list(request.headers);  // refuses CR, LF and NUL
    if (!headers) return std::unexpected(headers.error());

    Transfer transfer;
    transfer.limit = options.max_body_bytes;
    transfer.handle = h;
    if (options.body_sink) transfer.sink = &options.body_sink;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    curl_blob roots{const_cast<char*>(ca_blob.data()), ca_blob.size(), CURL_BLOB_NOCOPY};

    apply_destination(h, request.url, options);  // protocols, no proxy, no automatic redirects
    apply_tls_policy(h, roots);                  // built-in roots, the TLS floor, revocation
    apply_callbacks(h, transfer, *headers, options, errbuf);
    apply_method(h, request.method, request.body);
    if (auto timed = apply_time_limits(h, options, transfer, deadline); !timed) return std::unexpected(timed.error());

    const CURLcode rc = curl_easy_perform(h);
    return classify(h, rc, transfer, request.url, options, errbuf);
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string_view built_in_roots() {
    return std::string_view(tarv_ca_bundle, static_cast<std::size_t>(tarv_ca_bundle_end - tarv_ca_bundle));
}

std::expected<std::string, std::string> resolve_reference(std::string_view base, std::string_view reference) {
    Url url(curl_url());
    if (!url) return std::unexpected("out of memory");
    const std::string base_text(base);
    const std::string reference_text(reference);
    if (const auto rc = curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK) {
        return std::unexpected(fmt::format("invalid base URL: {}", curl_url_strerror(rc)));
    }
    // With a URL already in the handle, curl takes a relative one as a
    // reference against it.
    if (const auto rc = curl_url_set(url.get(), CURLUPART_URL, reference_text.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK) {
        return std::unexpected(fmt::format("invalid URL reference: {}", curl_url_strerror(rc)));
    }
    auto full = url_part(url.get(), CURLUPART_URL);
    if (!full) return std::unexpected("invalid URL reference");
    return *full;
}

bool is_plain_http_to_localhost(std::string_view url) {
    constexpr std::string_view prefix = "http://localhost";
    if (!url.starts_with(prefix)) return false;
    std::string_view rest = url.substr(prefix.size());
    if (rest.starts_with(':')) {
        rest.remove_prefix(1);
        std::size_t digits = 0;
        while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
        if (digits == 0) return false;
        rest.remove_prefix(digits);
    }
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Outcome perform(const Request& request, const Options& options) {
    global_init();
    std::optional<Clock::time_point> deadline;
    if (options.total_timeout.count() > 0) deadline.emplace(Clock::now() + options.total_timeout);

    auto first = build_url(request);
    if (!first) return std::unexpected(first.error());
    std::string url = std::move(*first);
    if (!protocol_allowed(url, options)) {
        return std::unexpected(failure(FailureKind::before_head, "only HTTPS addresses are allowed"));
    }

    std::string ca_blob(built_in_roots());
    if (!options.extra_ca_pem.empty()) ca_blob += "\n" + options.extra_ca_pem;

    std::string method = request.method;
    std::string body = request.body;
    auto headers = request.headers;
    for (int hops = 0;; ++hops) {
        auto hop = perform_one(HopRequest{url, method, body, headers}, options, deadline, ca_blob);
        if (!hop) return std::unexpected(std::move(hop.error()));
        if (options.redirects == Redirects::none || !is_redirect(hop->response.status) || !hop->location) {
            return std::move(hop->response);
        }
        if (hops >= options.max_redirects) {
            return std::unexpected(failure(FailureKind::before_head,
                                           fmt::format("too many redirects (more than {})", options.max_redirects),
                                           hop->response.status));
        }
        std::string next = std::move(*hop->location);
        const auto from = origin_of(url);
        const auto to = origin_of(next);
        if (!from || !to) {
            return std::unexpected(failure(FailureKind::before_head, "invalid redirect address", hop->response.status));
        }
        if (!protocol_allowed(next, options)) {
            return std::unexpected(failure(
                FailureKind::before_head, fmt::format("refused redirect to {}: not HTTPS", *to), hop->response.status));
        }
        if (*from != *to) {
            if (options.redirects == Redirects::same_origin) {
                return std::unexpected(failure(FailureKind::before_head,
                                               fmt::format("refused redirect to another host: {}", *to),
                                               hop->response.status));
            }
            // Credentials the caller added were meant for the first host only.
            headers.clear();
        }
        const long status = hop->response.status;
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
        }
        url = std::move(next);
    }
}

std::string seconds_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
    return fmt::format("{:.3g} s", static_cast<double>(d.count()) / 1000.0);
}

}  // namespace tarv::http
