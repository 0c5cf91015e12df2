// The built-in roots are the Mozilla list and nothing that the machine's
// administrator added to the system's bundle.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "common/http.hpp"
#include "tests/launcher/test_support.hpp"

namespace tarv::http {
namespace {

// Each certificate's base64 body without line breaks.
std::set<std::string> certificates(std::string_view pem) {
    constexpr std::string_view BEGIN = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view END = "-----END CERTIFICATE-----";
    std::set<std::string> out;
    for (auto at = pem.find(BEGIN); at != std::string_view::npos; at = pem.find(BEGIN, at + 1)) {
        const auto end = pem.find(END, at);
        if (end == std::string_view::npos) break;
        std::string body(pem.substr(at + BEGIN.size(), end - at - BEGIN.size()));
        std::erase_if(body, [](char c) { return c == '\n' || c == '\r' || c == ' '; });
        out.insert(std::move(body));
    }
    return out;
}

TEST(BuiltInRoots, ExactlyTheMozillaListAndNoLocalAddition) {
    std::set<std::string> mozilla;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share/ca-certificates/mozilla")) {
        if (entry.path().extension() != ".crt") continue;
        for (auto& c : certificates(launcher::testing::read_file(entry.path()).value_or(""))) mozilla.insert(c);
    }
    const auto embedded = certificates(built_in_roots());
    ASSERT_FALSE(mozilla.empty());
    EXPECT_EQ(embedded, mozilla);

    // Whatever the system's bundle holds beyond the Mozilla list (here: the
    // machine's own CAs) is not trusted.
    const auto system = certificates(launcher::testing::read_file("/etc/ssl/certs/ca-certificates.crt").value_or(""));
    for (const auto& c : system) {
        if (!mozilla.contains(c)) {
            EXPECT_FALSE(embedded.contains(c)) << "a local root is built in: " << c.substr(0, 40);
        }
    }
}

}  // namespace
}  // namespace tarv::http
