/*
 * Two tables check refusals that need no server. The first gives URLs to
 * is_plain_http_to_localhost() and compares its yes or no. The second sends requests through
 * perform() and expects a failure of kind before_head with a known message start, so a URL or
 * header is turned down before a response can begin.
 */
#include <gtest/gtest.h>

#include "common/http.hpp"

namespace tarv::http {
namespace {

TEST(PlainHttpRule, OnlyLocalhostItselfQualifies) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"http://localhost", true},
        {"http://localhost/api/overlay/me", true},
        {"http://localhost:8080/api/overlay/me", true},
        {"http://localhost?x=1", true},
        {"http://localhost:/me", false},
        {"http://localhost.example.com/me", false},
        {"http://localhostx/me", false},
        {"http://user@localhost/me", false},
        {"http://127.0.0.1/me", false},
        {"http://LOCALHOST/me", false},
        {"HTTP://localhost/me", false},
        {"https://localhost/me", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_plain_http_to_localhost(c.url), c.allowed) << c.url;
}

// Refusals that happen before any connection is attempted.
TEST(HttpPerform, RefusesUnsafeRequestsBeforeConnecting) {
    struct Case {
        const char* url;
        bool allow_plain_http;
        std::pair<std::string, std::string> header;
        const char* expected;
    };
    // The first row shows that localhost over plain HTTP still needs allow_plain_http. The next
    // two set it and show that it admits neither another host nor another scheme.
    const Case cases[] = {
        {"http://localhost:1/me", false, {"Accept", "x"}, "only HTTPS addresses are allowed"},
        {"http://example.com/me", true, {"Accept", "x"}, "only HTTPS addresses are allowed"},
        {"ftp://localhost/me", true, {"Accept", "x"}, "only HTTPS addresses are allowed"},
        {"https://localhost:1/me",
         false,
         {"Authorization", "Bearer a\r\nX-Evil: 1"},
         "invalid value for header Authorization"},
        {"not a url", false, {"Accept", "x"}, "invalid URL"},
    };
    for (const auto& c : cases) {
        Request request;
        request.url = c.url;
        request.headers = {c.header};
        Options options;
        options.allow_plain_http = c.allow_plain_http;
        const auto outcome = perform(request, options);
        ASSERT_FALSE(outcome) << c.url;
        EXPECT_EQ(outcome.error().kind, FailureKind::before_head) << c.url;
        // Comparing just the start leaves perform() free to add details after it.
        EXPECT_TRUE(outcome.error().message.starts_with(c.expected)) << c.url << ": " << outcome.error().message;
    }
}

}  // namespace
}  // namespace tarv::http
