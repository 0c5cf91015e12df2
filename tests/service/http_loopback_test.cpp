#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/http.hpp"
#include "tests/service/devservice_harness.hpp"

namespace tarv::http {
namespace {

using namespace std::chrono_literals;

class HttpAgainstDevService : public test::DevServiceTest {
protected:
    static Options plain_options() {
        Options options;
        options.total_timeout = 5s;
        options.allow_plain_http = true;
        return options;
    }
    static Outcome get(const std::string& target, const Options& options) {
        Request request;
        request.url = service_->origin() + target;
        return perform(request, options);
    }
};

TEST_F(HttpAgainstDevService, StatusAnswersAreResponsesAndTransportFailuresAreNot) {
    ASSERT_TRUE(service_->control("fault?route=feed&mode=status&status=503&body=down"));
    const auto answered = get("/api/overlay/me", plain_options());
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ(answered->status, 503);
    EXPECT_EQ(answered->body, "down");

    Request refused;
    refused.url = "http://localhost:1/api/overlay/me";  // nothing listens on port 1
    const auto failed = perform(refused, plain_options());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FailureKind::before_head);
    // The connection itself failed, so no status line came and there is no status to report.
    EXPECT_FALSE(failed.error().status);
    EXPECT_FALSE(failed.error().message.empty());
}

// The cap is inclusive: 100 bytes pass a cap of 100 and fail a cap of 99. The endless body
// announces no length, so there the limit can only be noticed while the bytes arrive.
TEST_F(HttpAgainstDevService, BodiesAreCappedWhetherOrNotTheirLengthIsAnnounced) {
    const std::string hundred(100, 'x');
    struct Case {
        const char* mode;
        std::uint64_t cap;
        bool fits;
    };
    const Case cases[] = {
        {"status", 100, true},                // announced length, exactly the cap
        {"status", 99, false},                // announced length, one byte over
        {"endless", 4 * 1024 * 1024, false},  // chunked, never ends
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(service_->control(fmt::format("fault?route=feed&mode={}&status=200&body={}", c.mode, hundred)));
        Options options = plain_options();
        options.max_body_bytes = c.cap;
        const auto outcome = get("/api/overlay/me", options);
        if (c.fits) {
            ASSERT_TRUE(outcome) << outcome.error().message;
            EXPECT_EQ(outcome->body, hundred);
        } else {
            ASSERT_FALSE(outcome) << c.mode << " " << c.cap;
            EXPECT_EQ(outcome.error().kind, FailureKind::body_limit);
            EXPECT_EQ(outcome.error().message, fmt::format("response body is larger than the {}-byte limit", c.cap));
        }
    }
}

TEST_F(HttpAgainstDevService, AnErrorAnswerIsItsStatusWhateverItsLength) {
    const std::string hundred(100, 'x');
    for (const char* mode : {"status", "endless"}) {
        ASSERT_TRUE(service_->control(fmt::format("fault?route=feed&mode={}&status=404&body={}", mode, hundred)));
        Options options = plain_options();
        options.max_body_bytes = 10;
        const auto outcome = get("/api/overlay/me", options);
        ASSERT_TRUE(outcome) << mode << ": " << outcome.error().message;
        EXPECT_EQ(outcome->status, 404) << mode;
        // Cut at the limit: the start is enough to show what went wrong.
        EXPECT_EQ(outcome->body.size(), 10u) << mode;
    }
    // Under a large limit as well, a refusal keeps only its start, whether
    // its length is announced or not.
    for (const char* mode : {"status", "endless"}) {
        ASSERT_TRUE(service_->control(fmt::format("fault?route=feed&mode={}&status=404&bytes={}", mode, 8u << 20)));
        Options options = plain_options();
        options.max_body_bytes = 64u << 20;
        const auto outcome = get("/api/overlay/me", options);
        ASSERT_TRUE(outcome) << mode << ": " << outcome.error().message;
        EXPECT_EQ(outcome->status, 404) << mode;
        EXPECT_EQ(outcome->body.size(), REFUSED_BODY_LIMIT) << mode;
    }
}

TEST_F(HttpAgainstDevService, SilenceNotSlownessEndsATransfer) {
    // The three times are kept apart on purpose: the stall limit is 1 s, the server stays silent
    // for 5 s and the whole transfer may take 10 s. Ending in under 4 s therefore means that the
    // stall limit acted, and not the server or the total.
    Options options = plain_options();
    options.total_timeout = 10s;
    options.stall_timeout = 1s;
    ASSERT_TRUE(service_->control("fault?route=feed&mode=hang&ms=5000"));
    const auto started = std::chrono::steady_clock::now();
    const auto silent = get("/api/overlay/me", options);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, FailureKind::before_head);
    EXPECT_EQ(silent.error().message, "nothing received for 1 s");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

// The total limit ends both transfers, and the kind tells how far each one got. The hanging server
// never sends a head, while the dripping one has sent its head and keeps adding to the body, so it
// is cut off in the middle of it.
TEST_F(HttpAgainstDevService, TimeOutsEndSilentAndDrippingServers) {
    struct Case {
        const char* fault;
        FailureKind kind;
    };
    const Case cases[] = {
        {"mode=hang&ms=5000", FailureKind::before_head},
        {"mode=drip&ms=100", FailureKind::in_body},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(service_->control(fmt::format("fault?route=feed&{}", c.fault)));
        Options options = plain_options();
        options.total_timeout = 400ms;
        const auto started = std::chrono::steady_clock::now();
        const auto outcome = get("/api/overlay/me", options);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(outcome) << c.fault;
        EXPECT_EQ(outcome.error().kind, c.kind) << c.fault << ": " << outcome.error().message;
        // Well above the 400 ms limit to allow for a slow machine, yet below the 5 s after which
        // the hanging server would go on by itself.
        EXPECT_LT(took, 3s) << c.fault;
    }
}

TEST_F(HttpAgainstDevService, RedirectsStayOnTheirOrigin) {
    struct Case {
        Redirects policy;
        std::string location;
        std::optional<long> final_status;  // absent: the redirect is refused
    };
    // The same server and port under another host name, which makes it a different origin. If the
    // client wrongly followed the redirect, the request would still arrive here and show up in the
    // log.
    const std::string other_host = fmt::format("http://127.0.0.1:{}/api/overlay/link/status", service_->port());
    const Case cases[] = {
        {Redirects::same_origin, "/api/overlay/link/status", 400},  // followed; that route wants a code
        {Redirects::none, "/api/overlay/link/status", 302},
        {Redirects::same_origin, other_host, std::nullopt},
        {Redirects::any, other_host, std::nullopt},  // plain HTTP only ever to localhost
    };
    for (const auto& c : cases) {
        // Also empties the request log, so the count below covers this case alone.
        ASSERT_TRUE(service_->control("reset"));
        ASSERT_TRUE(service_->control("fault?route=feed&mode=redirect&times=1&body=" + c.location));
        Options options = plain_options();
        options.redirects = c.policy;
        const auto outcome = get("/api/overlay/me", options);
        // The server's own log settles whether the second request was sent; the outcome alone
        // would not show a request that went out before the refusal.
        const bool followed = std::ranges::count(service_->log(), "GET /api/overlay/link/status") == 1;
        if (c.final_status) {
            ASSERT_TRUE(outcome) << c.location << ": " << outcome.error().message;
            EXPECT_EQ(outcome->status, *c.final_status) << c.location;
            // Both cases with a final status point at the same route. Under same_origin its 400
            // comes back and the log has the request; under none the 302 itself is the answer and
            // the log has nothing.
            EXPECT_EQ(followed, c.policy != Redirects::none) << c.location;
        } else {
            ASSERT_FALSE(outcome) << c.location;
            EXPECT_TRUE(outcome.error().message.starts_with("refused redirect")) << outcome.error().message;
            EXPECT_FALSE(followed) << c.location;
        }
    }
}

// The stand-in serves HTTPS with a certificate from a CA made for this test.
class HttpsAgainstDevService : public ::testing::Test {
protected:
    // The certificates come first, because the server is started with the paths of their files.
    // The CA text goes to the harness as well, which switches it to https and lets its control
    // requests trust the server.
    void SetUp() override {
        certs_ = test::make_test_certificates(dir_.path());
        ASSERT_TRUE(certs_) << "openssl could not make the test certificates";
        service_ = test::DevService::start(
            {"--tls-cert", certs_->server_pem.string(), "--tls-key", certs_->server_key.string()}, certs_->ca_text);
        ASSERT_NE(service_, nullptr) << "tarv-devservice did not start with TLS";
    }

    test::ScratchDir dir_;
    std::optional<test::TestCertificates> certs_;
    // Declared last and so destroyed first: the server has ended before the scratch folder with
    // its certificate files goes away.
    std::unique_ptr<test::DevService> service_;
};

TEST_F(HttpsAgainstDevService, TrustsTheTestCaOnlyWhenHandedIn) {
    Request request;
    request.url = service_->feed_url();
    Options options;
    options.total_timeout = 5s;

    const auto untrusted = perform(request, options);
    ASSERT_FALSE(untrusted) << "a certificate outside the built-in roots was accepted";
    EXPECT_EQ(untrusted.error().kind, FailureKind::before_head);

    // The request stays the same and only the extra CA is new, so the different result comes from
    // trust in the certificate alone.
    options.extra_ca_pem = certs_->ca_text;
    const auto trusted = perform(request, options);
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(trusted->status, 401);  // no token: the service's own answer arrived
}

// The overlay's own settings: a redirect from HTTPS down to plain HTTP is
// refused before it is followed, even to localhost, which the overlay would
// accept as a first address.
TEST_F(HttpsAgainstDevService, OverlaySettingsRefuseADowngradeToPlainHttp) {
    // This names the TLS port with the plain scheme, so following it could not give a proper
    // answer either. The exact message checked at the end is what shows that the redirect was
    // refused, and not that a connection failed.
    const std::string plain = fmt::format("http://localhost:{}/api/overlay/me", service_->port());
    ASSERT_TRUE(service_->control("fault?route=feed&mode=redirect&body=" + plain));
    Request request;
    request.url = service_->feed_url();
    // A bearer token makes the case realistic: on a followed downgrade it could travel
    // unencrypted.
    request.headers = {{"Authorization", "Bearer tok-downgrade"}};
    Options options;
    options.total_timeout = 5s;
    options.redirects = Redirects::same_origin;
    options.extra_ca_pem = certs_->ca_text;
    const auto outcome = perform(request, options);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message,
              fmt::format("refused redirect to http://localhost:{}: not HTTPS", service_->port()));
}

}  // namespace
}  // namespace tarv::http
