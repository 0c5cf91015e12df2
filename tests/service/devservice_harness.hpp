#pragma once
// Starts tools/devservice on a free loopback port for one test suite, and
// talks to its control routes. POSIX only: the stand-in is a host tool.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/http.hpp"
#include "tests/service/test_env.hpp"

extern char** environ;

namespace tarv::test {

// Runs a shell command; true when it exits with status 0.
inline bool run_quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A CA and a server certificate for localhost and 127.0.0.1, made with the
// openssl command-line tool.
struct TestCertificates {
    std::filesystem::path ca_pem, server_pem, server_key;
    std::string ca_text;
};

inline std::optional<TestCertificates> make_test_certificates(const std::filesystem::path& dir) {
    const auto d = dir.string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    {
        std::FILE* ext = std::fopen((dir / "server.ext").c_str(), "w");
        if (ext == nullptr) return std::nullopt;
        std::fputs("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                   "subjectAltName=DNS:localhost,IP:127.0.0.1\nauthorityKeyIdentifier=keyid\n",
                   ext);
        std::fclose(ext);
    }
    const bool ok =
        run_quietly(fmt::format("openssl req -x509 {} -days 2 -subj '/CN=Tarv Test CA' -keyout {}/ca.key -out {}/ca.pem",
                                ec, d, d)) &&
        run_quietly(fmt::format("openssl req {} -subj '/CN=localhost' -keyout {}/server.key -out {}/server.csr", ec, d,
                                d)) &&
        run_quietly(fmt::format("openssl x509 -req -in {0}/server.csr -CA {0}/ca.pem -CAkey {0}/ca.key "
                                "-CAcreateserial -days 2 -extfile {0}/server.ext -out {0}/server.pem",
                                d));
    if (!ok) return std::nullopt;
    TestCertificates certs{dir / "ca.pem", dir / "server.pem", dir / "server.key", {}};
    std::FILE* f = std::fopen(certs.ca_pem.c_str(), "r");
    if (f == nullptr) return std::nullopt;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) certs.ca_text.append(buf, n);
    std::fclose(f);
    return certs;
}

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
    ~DevService() {
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        if (stdout_fd_ >= 0) ::close(stdout_fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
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

private:
    DevService() = default;

    bool spawn(std::vector<std::string> args) {
        int in_pipe[2];
        int out_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) return false;
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);

        const std::string binary = std::string(TARV_BIN_DIR) + "/tarv-devservice";
        args.insert(args.begin(), {binary, "--port", "0", "--exit-on-stdin-eof"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        stdin_fd_ = in_pipe[1];
        stdout_fd_ = out_pipe[0];
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        return read_port();
    }

    bool read_port() {
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd p{stdout_fd_, POLLIN, 0};
            if (::poll(&p, 1, 10'000) <= 0) return false;
            char buf[128];
            const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
            if (n <= 0) return false;
            line.append(buf, static_cast<std::size_t>(n));
        }
        const auto colon = line.rfind(':', line.find('\n'));
        if (!line.starts_with("listening on 127.0.0.1:") || colon == std::string::npos) return false;
        port_ = std::atoi(line.c_str() + colon + 1);
        return port_ > 0;
    }

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int port_ = 0;
    bool tls_ = false;
    std::string ca_pem_;
};

}  // namespace tarv::test
