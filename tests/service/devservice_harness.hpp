#pragma once
// Starts tools/devservice on a free loopback port for one test suite, and
// talks to its control routes. POSIX only: the stand-in is a host tool.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/http.hpp"
#include "tests/service/test_env.hpp"
#include "tests/support/certificates.hpp"
#include "tests/support/child_process.hpp"

namespace tarv::test {

class DevService {
public:
    // Starts the binary with `args` (plus a free port); nullptr when it does
    // not come up within a few seconds.
    static std::unique_ptr<DevService> start(std::vector<std::string> args = {}, std::string ca_pem = {}) {
        auto service = std::unique_ptr<DevService>(new DevService());
        service->ca_pem_ = std::move(ca_pem);
        service->tls_ = !service->ca_pem_.empty();
        if (!service->spawn(std::move(args))) return nullptr;
        return service;
    }

    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;
    // Closing its standard input ends the stand-in.
    ~DevService() {
        if (!child_) return;
        child_->close_stdin();
        if (!child_->wait_exit(5000)) child_->kill();
    }

    int port() const { return port_; }
    // "http://localhost:PORT" (or https), the origin tests point clients at.
    std::string origin() const { return fmt::format("{}://localhost:{}", tls_ ? "https" : "http", port_); }
    std::string feed_url() const { return origin() + "/api/overlay/me"; }

    // One request with settings that reach the stand-in; transport failures
    // come back as status 0 with the failure text as body.
    http::Response request(const std::string& method, const std::string& target, const std::string& body = {}) const {
        http::Request req;
        req.method = method;
        req.url = origin() + target;
        req.body = body;
        http::Options options;
        options.total_timeout = std::chrono::seconds(10);
        options.allow_plain_http = !tls_;
        options.extra_ca_pem = ca_pem_;
        auto outcome = http::perform(req, options);
        if (!outcome) return http::Response{0, outcome.error().message, req.url};
        return *outcome;
    }

    bool control(const std::string& target, const std::string& body = {}) const {
        return request("POST", "/control/" + target, body).status == 200;
    }

    // "METHOD TARGET" of every non-control request since the last reset.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::istringstream in(request("GET", "/control/log").body);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // "TARGET AGENT": the User-Agent of each of those requests.
    std::vector<std::string> agents() const {
        std::vector<std::string> lines;
        std::istringstream in(request("GET", "/control/agents").body);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    DevService() = default;

    bool spawn(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", "0", "--exit-on-stdin-eof"});
        ChildOptions options;
        options.stdin_pipe = true;
        child_ = std::make_unique<ChildProcess>(std::string(TARV_BIN_DIR) + "/tarv-devservice", args, options);
        if (!child_->start_error().empty()) return false;
        const auto line = child_->first_stdout_line(10'000);
        if (!line || !line->starts_with("listening on 127.0.0.1:")) return false;
        port_ = std::atoi(line->c_str() + line->rfind(':') + 1);
        return port_ > 0;
    }

    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
    bool tls_ = false;
    std::string ca_pem_;
};

// A suite whose tests share one stand-in service, reset before each test.
class DevServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = DevService::start().release(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(service_, nullptr) << "tarv-devservice did not start";
        ASSERT_TRUE(service_->control("reset"));
    }

    static inline DevService* service_ = nullptr;
};

}  // namespace tarv::test
