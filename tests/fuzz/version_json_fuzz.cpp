// "version.json" in the install folder: read on every run, written after an
// install. What reads must write in the fixed form and read back unchanged.

#include "launcher/release/manifest.hpp"
#include "launcher/release/semver.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarv::fuzz;
    const std::string_view text = as_text(data, size);
    const auto record = tarv::launcher::read_installed_version(text);
    if (!record) {
        require_positioned_error(record.error(), text);
        return 0;
    }
    if (const auto json = independent_reading(text)) {
        FUZZ_REQUIRE(json->is_object(), text);
        FUZZ_REQUIRE(json->member("version").same_text(record->version), text);
    }

    const auto written = tarv::launcher::serialize_installed_version(*record);
    FUZZ_REQUIRE(written.has_value(), written.error());
    FUZZ_REQUIRE(written->starts_with("{\n  \"version\": \"") && written->ends_with("\"\n}"), *written);
    // A version as the installer writes it needs no escapes.
    if (tarv::launcher::parse_version(record->version)) {
        FUZZ_REQUIRE(*written == "{\n  \"version\": \"" + record->version + "\"\n}", *written);
    }
    const auto back = tarv::launcher::read_installed_version(*written);
    FUZZ_REQUIRE(back.has_value(), back.error());
    FUZZ_REQUIRE(back->version == record->version, *written);
    return 0;
}
