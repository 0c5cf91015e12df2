// The HTTPS table of cases (https_fetch_cases.hpp) through this build's
// fetcher, in this process; the Windows build runs the same table under Wine.

#include <gtest/gtest.h>

#include "launcher/download/fetch.hpp"
#include "tests/launcher/https_fetch_cases.hpp"

namespace tarv::launcher {
namespace {

TEST(HttpsFetch, EveryCaseOfTheTable) {
    for (const auto& c : https_cases::cases()) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        std::string problem;
        const auto host = https_cases::CaseHost::start(c, dir.path(), problem);
        ASSERT_NE(host, nullptr) << problem;
        FetchSettings settings;
        if (host->ca_file()) settings.extra_ca_pem = test::read_text(*host->ca_file());
        settings.total_timeout = c.budget;
        const std::string line =
            https_cases::describe(fetch_bytes(real_file_system(), host->location(), c.limit, settings));
        const std::string expected = host->expected(https_cases::Client::openssl);
        EXPECT_TRUE(https_cases::line_matches(line, expected)) << line << "\nexpected: " << expected;
    }
}

}  // namespace
}  // namespace tarv::launcher
