// The roots that every HTTPS request of both programs trusts.

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "common/http.hpp"

namespace tarv::http {
namespace {

std::size_t count_certificates(std::string_view pem) {
    std::size_t n = 0;
    for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        ++n;
    }
    return n;
}

TEST(BuiltInRoots, EveryMozillaRootOnce) {
    // The build counted the files of the Mozilla list; the embedded text must
    // hold as many certificates, and a real list holds well over a hundred.
    EXPECT_EQ(count_certificates(built_in_roots()), static_cast<std::size_t>(TARV_MOZILLA_ROOT_COUNT));
    EXPECT_GT(TARV_MOZILLA_ROOT_COUNT, 100);
}

}  // namespace
}  // namespace tarv::http
