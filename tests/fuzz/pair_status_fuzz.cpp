// The link-status reply: every field optional, null alike to missing.

#include "overlay/service/wire.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarv::fuzz;
    const std::string_view text = as_text(data, size);
    const auto status = tarv::read_pair_status(text);
    if (!status) {
        require_positioned_error(status.error(), text);
        return 0;
    }
    // Reached only for text the reader accepted, so text that nlohmann finds is not JSON aborts
    // inside this call; a number too large for a double only ends the comparison.
    const auto json = independent_reading(text);
    if (!json) return 0;
    FUZZ_REQUIRE(json->is_object(), text);
    // An absent field matches both a missing member and an explicit null, so {} and {"status":
    // null} pass alike.
    FUZZ_REQUIRE(json->member("status").same_text(status->status), text);
    FUZZ_REQUIRE(json->member("token").same_text(status->token), text);
    FUZZ_REQUIRE(json->member("expires_in").same_unsigned(status->expires_in), text);
    FUZZ_REQUIRE(json->member("error").same_text(status->error), text);
    return 0;
}
