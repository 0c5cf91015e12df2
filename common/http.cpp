#include "common/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>

#include <fmt/format.h>

// The Mozilla root list from the build machine's CA bundle, embedded at build
// time so no file or system store is read at run time.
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
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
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
        return std::unexpected(failure(FailureKind::before_head,
                                       fmt::format("invalid URL: {}", curl_url_strerror(rc))));
    }
    for (const auto& [name, value] : request.query) {
        const std::string pair = name + "=" + value;
        if (const auto rc = curl_url_set(url.get(), CURLUPART_QUERY, pair.c_str(),
                                         CURLU_APPENDQUERY | CURLU_URLENCODE);
            rc != CURLUE_OK) {
            return std::unexpected(failure(FailureKind::before_head,
                                           fmt::format("invalid query: {}", curl_url_strerror(rc))));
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
    std::uint64_t limit = 0;
    bool over_limit = false;
    bool head_done = false;
    bool sized = false;
    CURL* handle = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->sized) {
        t->sized = true;
        // Room for the announced length at once: growing by doubling faults
        // in and copies about twice the body (a 150 MiB update download).
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
            static_cast<std::uint64_t>(length) <= t->limit) {
            t->body.reserve(static_cast<std::size_t>(length));
        }
    }
    if (t->body.size() + n > t->limit) {
        t->over_limit = true;
        return 0;  // makes curl abort the transfer
    }
    t->body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        // Interim 1xx heads are followed by the real one.
        if (status >= 200) t->head_done = true;
    }
    return n;
}

long whole_seconds_up(std::chrono::milliseconds d) {
    return static_cast<long>((d.count() + 999) / 1000);
}

struct Hop {
    Response response;
    std::optional<std::string> location;
};

std::expected<Hop, Failure> perform_one(const std::string& url, const std::string& method,
                                        const std::string& body,
                                        const std::vector<std::pair<std::string, std::string>>& headers,
                                        const Options& options, std::optional<Clock::time_point> deadline,
                                        const std::string& ca_blob) {
    Easy easy(curl_easy_init());
    if (!easy) return std::unexpected(failure(FailureKind::before_head, "could not create an HTTP handle"));
    CURL* h = easy.get();

    Slist header_list;
    for (const auto& [name, value] : headers) {
        // A line break in a header would let the value forge further headers.
        const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
        if (std::ranges::any_of(name, bad) || std::ranges::any_of(value, bad)) {
            return std::unexpected(failure(FailureKind::before_head,
                                           fmt::format("invalid value for header {}", one_line(name))));
        }
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (grown == nullptr) return std::unexpected(failure(FailureKind::before_head, "out of memory"));
        (void)header_list.release();
        header_list.reset(grown);
    }

    const char* protocols = options.allow_plain_http ? "http,https" : "https";
    Transfer transfer;
    transfer.limit = options.max_body_bytes;
    transfer.handle = h;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    curl_blob blob{const_cast<char*>(ca_blob.data()), ca_blob.size(), CURL_BLOB_NOCOPY};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked and followed here
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    // Proxy variables of the environment are never consulted.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Only the built-in roots (plus a caller's extra CA): no CA file or
    // folder of the system.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The same floor on every platform: mbedTLS would otherwise still offer
    // TLS 1.0, which OpenSSL here already refuses.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
    if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());

    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (!body.empty()) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
    }

    if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) {
            return std::unexpected(failure(FailureKind::before_head, "operation timed out"));
        }
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (options.connect_timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    }
    if (options.stall_timeout.count() > 0) {
        // Fewer than one byte a second over the whole window: the peer is silent.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, whole_seconds_up(options.stall_timeout));
    }

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const std::optional<long> head_status = status > 0 ? std::optional<long>(status) : std::nullopt;

    if (rc != CURLE_OK) {
        if (transfer.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
            return std::unexpected(failure(
                FailureKind::body_limit,
                fmt::format("response body is larger than the {}-byte limit", options.max_body_bytes),
                head_status));
        }
        std::string message = errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(rc);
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
    }
    return hop;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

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

    std::string ca_blob(tarv_ca_bundle, static_cast<std::size_t>(tarv_ca_bundle_end - tarv_ca_bundle));
    if (!options.extra_ca_pem.empty()) ca_blob += "\n" + options.extra_ca_pem;

    std::string method = request.method;
    std::string body = request.body;
    auto headers = request.headers;
    for (int hops = 0;; ++hops) {
        auto hop = perform_one(url, method, body, headers, options, deadline, ca_blob);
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
            return std::unexpected(failure(FailureKind::before_head,
                                           fmt::format("refused redirect to {}: not HTTPS", *to), hop->response.status));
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

}  // namespace tarv::http
