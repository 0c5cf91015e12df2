// Update locations: which kind the fetcher takes a location for, and where an
// artifact named by a manifest is. Input: the manifest location, a NUL, and
// the manifest's `artifact_url` (which JSON lets hold NULs of its own); each is
// also classified on its own.

#include <algorithm>
#include <memory>

#include <curl/curl.h>

#include "launcher/download/fetch.hpp"
#include "launcher/release/manifest.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using tarv::launcher::LocationKind;

// The host that curl, which makes the request, reads from the URL; absent
// when curl refuses the URL.
std::optional<std::string> curl_host(const std::string& url) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    FUZZ_REQUIRE(handle != nullptr, "curl_url");
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    std::string out(host);
    curl_free(host);
    return out;
}

bool is_localhost_authority(std::string_view authority) {
    if (!authority.starts_with("localhost")) return false;
    authority.remove_prefix(9);
    if (authority.empty()) return true;
    if (!authority.starts_with(':')) return false;
    authority.remove_prefix(1);
    return !authority.empty() && authority.find_first_not_of("0123456789") == std::string_view::npos;
}

void check_kind(const std::string& location) {
    const LocationKind kind = tarv::launcher::classify_location(location);
    const bool https = location.starts_with("https://");
    const bool http = location.starts_with("http://");
    FUZZ_REQUIRE((kind == LocationKind::Https) == https, location);
    FUZZ_REQUIRE((kind == LocationKind::FilePath) == (!https && !http), location);
    if (!http) return;

    // Plain HTTP only to the local machine: the authority, up to the path,
    // query or fragment, is "localhost" with at most a port.
    const std::string_view rest = std::string_view(location).substr(7);
    const bool local = is_localhost_authority(rest.substr(0, rest.find_first_of("/?#")));
    FUZZ_REQUIRE((kind == LocationKind::LocalHttp) == local, location);
    if (kind == LocationKind::LocalHttp) {
        const auto host = curl_host(location);
        FUZZ_REQUIRE(!host || *host == "localhost", location + " goes to " + *host);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tarv::fuzz::as_text(data, size);
    const auto nul = std::min(input.find('\0'), input.size());
    const std::string manifest(input.substr(0, nul));
    const std::string artifact(input.substr(std::min(nul + 1, input.size())));
    check_kind(manifest);
    check_kind(artifact);

    const auto result = tarv::launcher::resolve_artifact_location(manifest, artifact);
    const bool remote = manifest.starts_with("https://") || manifest.starts_with("http://");
    const std::string resolved = result ? *result : "error: " + result.error();
    const std::string both = manifest + " + " + artifact + " = " + resolved;
    if (remote) {
        // From the network only an HTTP(S) location comes out, never a path.
        if (tarv::launcher::is_absolute_windows_path(artifact)) FUZZ_REQUIRE(!result, both);
        if (result) {
            FUZZ_REQUIRE(result->starts_with("https://") || result->starts_with("http://"), both);
            FUZZ_REQUIRE(!tarv::launcher::is_absolute_windows_path(*result), both);
        }
        if (artifact.starts_with("https://") || artifact.starts_with("http://"))
            FUZZ_REQUIRE(resolved == artifact, both);
    } else {
        FUZZ_REQUIRE(result.has_value(), both);
        if (artifact.starts_with("https://") || artifact.starts_with("http://") ||
            tarv::launcher::is_absolute_windows_path(artifact)) {
            FUZZ_REQUIRE(resolved == artifact, both);
        } else if (tarv::is_valid_utf8(manifest) && tarv::is_valid_utf8(artifact)) {
            // A file path joined to the manifest's folder keeps the name as
            // given. (Both are always text: a manifest's strings are checked
            // UTF-8 and "--manifest" is made valid, so other bytes only have
            // to not crash.)
            FUZZ_REQUIRE(resolved.ends_with(artifact), both);
        }
    }
    if (tarv::launcher::is_absolute_windows_path(artifact)) {
        const bool drive = artifact.size() >= 3 && artifact[1] == ':' && (artifact[2] == '\\' || artifact[2] == '/');
        const bool prefixed = artifact.size() >= 3 && (artifact[0] == '\\' || artifact[0] == '/') &&
                              (artifact[1] == '\\' || artifact[1] == '/');
        FUZZ_REQUIRE(drive || prefixed, artifact);
    }
    return 0;
}
