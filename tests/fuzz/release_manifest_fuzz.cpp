// The release manifest comes from the release host or a file.

#include "launcher/release/manifest.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarv::fuzz;
    const std::string_view text = as_text(data, size);
    const auto manifest = tarv::launcher::read_release_manifest(text);
    if (!manifest) {
        require_positioned_error(manifest.error(), text);
        return 0;
    }
    const auto json = independent_reading(text);
    if (!json) return 0;
    FUZZ_REQUIRE(json->is_object(), text);
    FUZZ_REQUIRE(json->member("schema").same_unsigned(manifest->schema), text);
    FUZZ_REQUIRE(json->member("version").same_text(manifest->version), text);
    FUZZ_REQUIRE(json->member("artifact_url").same_text(manifest->artifact_url), text);
    FUZZ_REQUIRE(json->member("sha256").same_text(manifest->sha256), text);
    FUZZ_REQUIRE(json->member("size").same_unsigned(manifest->size), text);
    FUZZ_REQUIRE(json->member("platform").same_text(manifest->platform), text);
    FUZZ_REQUIRE(json->member("channel").same_text(manifest->channel), text);
    FUZZ_REQUIRE(json->member("expires").same_text(manifest->expires), text);
    // The expiry is read from the signed text; any text gives a time or a
    // line saying why not.
    if (manifest->expires) {
        const auto expires = tarv::launcher::parse_utc_time(*manifest->expires);
        FUZZ_REQUIRE(expires || expires.error().ends_with("is not an RFC 3339 time in UTC"), *manifest->expires);
    }
    return 0;
}
