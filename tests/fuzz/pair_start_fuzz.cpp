// The link-start reply: all three fields required, each kept exactly as an
// independent JSON reading sees it.

#include "overlay/service/wire.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarv::fuzz;
    const std::string_view text = as_text(data, size);
    const auto start = tarv::read_pair_start(text);
    if (!start) {
        require_positioned_error(start.error(), text);
        return 0;
    }
    const auto json = independent_reading(text);
    if (!json) return 0;
    FUZZ_REQUIRE(json->is_object(), text);
    FUZZ_REQUIRE(json->member("code").same_text(start->code), text);
    FUZZ_REQUIRE(json->member("secret").same_text(start->secret), text);
    FUZZ_REQUIRE(json->member("expires_in").same_unsigned(start->expires_in), text);
    return 0;
}
