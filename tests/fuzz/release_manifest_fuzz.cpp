// The release manifest comes from the release host or a file.

#include "launcher/manifest.hpp"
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
    return 0;
}
