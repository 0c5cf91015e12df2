// The credentials file is read back on every start: a record that reads must
// write as exactly four lines and read back equal from what was written.

#include <algorithm>

#include "overlay/service/wire.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarv::fuzz;
    const std::string_view text = as_text(data, size);
    const auto auth = tarv::read_stored_auth(text);
    if (!auth) {
        require_positioned_error(auth.error(), text);
        return 0;
    }
    if (const auto json = independent_reading(text)) {
        FUZZ_REQUIRE(json->is_object(), text);
        FUZZ_REQUIRE(json->member("token").same_text(auth->token), text);
        FUZZ_REQUIRE(json->member("me_url").same_text(auth->me_url), text);
    }

    const std::string written = tarv::write_stored_auth(*auth);
    FUZZ_REQUIRE(std::count(written.begin(), written.end(), '\n') == 4, written);
    FUZZ_REQUIRE(written.starts_with("{\n  \"token\": \"") && written.ends_with("\"\n}\n"), written);
    FUZZ_REQUIRE(written.find("\",\n  \"me_url\": \"") != std::string::npos, written);
    FUZZ_REQUIRE(written.find('\r') == std::string::npos, written);
    const auto back = tarv::read_stored_auth(written);
    FUZZ_REQUIRE(back.has_value(), back.error());
    FUZZ_REQUIRE(*back == *auth, written);
    return 0;
}
