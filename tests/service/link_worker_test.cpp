#include <gtest/gtest.h>

#include "common/http.hpp"
#include "overlay/service/link_worker.hpp"
#include "tests/service/test_env.hpp"

namespace tarv {
namespace {

// The client keeps this much of a refused answer; the error line quotes less.
static_assert(http::REFUSED_BODY_LIMIT >= ERROR_BODY_EXCERPT);

// The slash belongs to what is dropped: "/api/home" ends in "me" but stays, and so does "/me/"
// with its closing slash.
TEST(ServiceBase, DropsOneTrailingMe) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://svc.test/api/overlay/me", "https://svc.test/api/overlay"},
        {"https://svc.test/api/overlay/me/me", "https://svc.test/api/overlay/me"},
        {"https://svc.test/api/overlay/me/", "https://svc.test/api/overlay/me/"},
        {"https://svc.test/api/overlay", "https://svc.test/api/overlay"},
        {"https://svc.test/api/home", "https://svc.test/api/home"},
        {"/me", ""},
        {"me", "me"},
        {"", ""},
    };
    for (const auto& [feed, base] : cases) EXPECT_EQ(service_base(feed), base) << feed;
}

TEST(LinkWorkerConfig, FeedUrlAndTokenComeFromStartUp) {
    // The worker's thread never reads the environment: these come from it.
    test::ScopedEnv env;
    env.set("OVERLAY_ME_URL", "https://ignored.test/feed");
    env.set("OVERLAY_TOKEN", "tok-ignored");
    env.set("APPDATA", "/ignored");
    auto config = production_link_worker_config({});
    EXPECT_EQ(config.feed_url, DEFAULT_FEED_URL);
    EXPECT_EQ(config.env_token, std::nullopt);
    EXPECT_EQ(config.folders, UserFolders{});

    const UserFolders folders{"/roaming", "/local", "/state"};
    config = production_link_worker_config({true, "https://other.test/feed", "tok-env", folders});
    EXPECT_EQ(config.feed_url, "https://other.test/feed");
    EXPECT_EQ(config.env_token, "tok-env");
    EXPECT_EQ(config.folders, folders);
    EXPECT_TRUE(config.mock);
}

// Token and link secret would cross the network in clear: refused before any
// connection, so no traffic leaves for these hosts.
TEST(FetchText, PlainHttpOnlyToLocalhost) {
    for (const char* url : {"http://svc.test/api/overlay/me", "http://127.0.0.1:9/api/overlay/me",
                            "HTTP://svc.test/api/overlay/me", "http://localhost.svc.test/api/overlay/me",
                            "http://user@localhost/api/overlay/me", "http://LOCALHOST/api/overlay/me"}) {
        http::Request request;
        request.url = url;
        const auto outcome = fetch_text(request);
        ASSERT_FALSE(outcome) << url;
        EXPECT_EQ(outcome.error().text, "insecure service URLs are not allowed") << url;
        // No response arrived, so there is no status, and a caller cannot take this for an HTTP
        // refusal such as 401.
        EXPECT_FALSE(outcome.error().status);
    }
}

}  // namespace
}  // namespace tarv
