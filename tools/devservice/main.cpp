// tarv-devservice: a local stand-in for the linking service on 127.0.0.1.
//
//   tarv-devservice [--port N] [--tls-cert FILE --tls-key FILE [--tls-versions MIN[-MAX]]]
//                   [--expires-in SECONDS] [--link-delay-ms MS] [--exit-on-stdin-eof]
//                   [--release-file FILE] [--release-version V] [--release-size S]
//                   [--release-sha256 D] [--release-artifact-url U]
//                   [--release-signature valid|wrong|absent] [--release-secret-key FILE]
//                   [--release-key primary|backup|unknown] [--release-platform P]
//                   [--release-channel C] [--release-expires future|expired|absent|TIME]
//
// The first line on standard output is "listening on 127.0.0.1:PORT" (port 0
// picks a free one). Link codes are linked after --link-delay-ms, or when a
// POST to /control/chat plays "!overlay CODE" in the game chat. The release
// host serves FILE as the artifact of release V (see release_host.hpp).
// --tls-versions limits the TLS versions the server speaks ("1.3", "1.0-1.1"),
// so tests can see which versions a client reaches and which it refuses.

#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include "dev_release_key.hpp"
#include "routes.hpp"
#include "service_state.hpp"

namespace {

constexpr const char* HOST = "127.0.0.1";

struct Args {
    int port = 0;
    std::string tls_cert;
    std::string tls_key;
    // OpenSSL's protocol versions; 0: its defaults.
    int tls_min = 0;
    int tls_max = 0;
    devservice::Settings settings;
    devservice::ReleaseSettings release;
    bool exit_on_stdin_eof = false;
};

std::optional<long long> parse_number(std::string_view text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<int> tls_version(std::string_view text) {
    if (text == "1.0") return TLS1_VERSION;
    if (text == "1.1") return TLS1_1_VERSION;
    if (text == "1.2") return TLS1_2_VERSION;
    if (text == "1.3") return TLS1_3_VERSION;
    return std::nullopt;
}

// "1.2" or "1.0-1.1": the lowest and the highest version the server speaks.
bool parse_tls_versions(std::string_view text, Args& args) {
    const auto dash = text.find('-');
    const auto low = tls_version(text.substr(0, dash));
    const auto high = dash == std::string_view::npos ? low : tls_version(text.substr(dash + 1));
    if (!low || !high || *low > *high) return false;
    args.tls_min = *low;
    args.tls_max = *high;
    return true;
}

std::optional<Args> parse_args(int argc, char** argv, std::string& error) {
    Args args;
    auto bad = [&error](std::string message) {
        error = std::move(message);
        return std::optional<Args>();
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        auto number = [&](long long min, long long max) -> std::optional<long long> {
            const auto text = value();
            if (!text) return std::nullopt;
            const auto n = parse_number(*text);
            if (!n || *n < min || *n > max) return std::nullopt;
            return n;
        };
        if (arg == "--port") {
            const auto n = number(0, 65535);
            if (!n) return bad("--port needs a number from 0 to 65535");
            args.port = static_cast<int>(*n);
        } else if (arg == "--tls-cert" || arg == "--tls-key") {
            const auto text = value();
            if (!text) return bad(fmt::format("{} needs a file", arg));
            (arg == "--tls-cert" ? args.tls_cert : args.tls_key) = std::string(*text);
        } else if (arg == "--tls-versions") {
            const auto text = value();
            if (!text || !parse_tls_versions(*text, args)) {
                return bad("--tls-versions needs 1.0, 1.1, 1.2 or 1.3, or two of them as LOW-HIGH");
            }
        } else if (arg == "--expires-in") {
            const auto n = number(0, 1'000'000'000);
            if (!n) return bad("--expires-in needs a number of seconds");
            args.settings.expires_in = static_cast<std::uint64_t>(*n);
        } else if (arg == "--link-delay-ms") {
            const auto n = number(0, 1'000'000'000);
            if (!n) return bad("--link-delay-ms needs a number of milliseconds");
            args.settings.link_delay = std::chrono::milliseconds(*n);
        } else if (arg.starts_with("--release-")) {
            const auto text = value();
            if (!text) return bad(fmt::format("{} needs a value", arg));
            if (auto problem = devservice::apply_release_option(args.release, arg, *text); !problem.empty()) {
                return bad(std::move(problem));
            }
        } else if (arg == "--exit-on-stdin-eof") {
            args.exit_on_stdin_eof = true;
        } else {
            return bad(fmt::format("unknown argument {}", arg));
        }
    }
    if (args.tls_cert.empty() != args.tls_key.empty()) {
        return bad("--tls-cert and --tls-key go together");
    }
    if (args.tls_min != 0 && args.tls_cert.empty()) {
        return bad("--tls-versions needs --tls-cert and --tls-key");
    }
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto args = parse_args(argc, argv, error);
    if (!args) {
        std::fprintf(stderr, "tarv-devservice: %s\n", error.c_str());
        return 2;
    }

    std::unique_ptr<httplib::Server> server;
    if (args->tls_cert.empty()) {
        server = std::make_unique<httplib::Server>();
    } else {
        server = std::make_unique<httplib::SSLServer>(args->tls_cert.c_str(), args->tls_key.c_str());
    }
    if (!server->is_valid()) {
        std::fprintf(stderr, "tarv-devservice: cannot use the TLS certificate or key\n");
        return 1;
    }
    if (args->tls_min != 0) {
        SSL_CTX* ctx = static_cast<httplib::SSLServer&>(*server).ssl_context();
        // TLS 1.0 and 1.1 sign their handshake with SHA-1, which OpenSSL
        // refuses above security level 0.
        if (args->tls_min < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx, 0);
        if (SSL_CTX_set_min_proto_version(ctx, args->tls_min) != 1 ||
            SSL_CTX_set_max_proto_version(ctx, args->tls_max) != 1) {
            std::fprintf(stderr, "tarv-devservice: OpenSSL refused the TLS versions\n");
            return 1;
        }
    }

    devservice::ServiceState state(args->settings);
    server->set_pre_routing_handler([&state](const httplib::Request& req, httplib::Response&) {
        // A resuming client's Range, so a test sees where it asked to go on.
        if (!req.path.starts_with("/control/")) {
            state.record(req.has_header("Range")
                             ? fmt::format("{} {} (Range: {})", req.method, req.target, req.get_header_value("Range"))
                             : fmt::format("{} {}", req.method, req.target));
            state.record_agent(fmt::format("{} {}", req.target, req.get_header_value("User-Agent")));
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    devservice::add_link_routes(*server, state);
    devservice::add_feed_routes(*server, state);
    devservice::add_control_routes(*server, state);
    devservice::add_release_routes(*server, args->release);

    int port = args->port;
    if (port == 0) {
        port = server->bind_to_any_port(HOST);
        if (port < 0) port = 0;
    } else if (!server->bind_to_port(HOST, port)) {
        port = 0;
    }
    if (port == 0) {
        std::fprintf(stderr, "tarv-devservice: cannot listen on %s:%d\n", HOST, args->port);
        return 1;
    }
    std::cout << fmt::format("listening on {}:{}", HOST, port) << std::endl;
    // What a launcher must be built with (OVERLAY_RELEASE_PUBKEY) to accept
    // this host's releases; the launcher target tarv-launcher-devkey is.
    std::cerr << fmt::format("release manifests are signed with the minisign key {}",
                             args->release.secret_key_file.empty() ? std::string(devservice::DEV_RELEASE_PUBLIC_KEY)
                                                                   : "in " + args->release.secret_key_file)
              << std::endl;

    // A test hands over a pipe: when the test process goes away, so does this.
    std::thread lifeline;
    if (args->exit_on_stdin_eof) {
        lifeline = std::thread([&server] {
            char buf[256];
            while (std::fread(buf, 1, sizeof buf, stdin) > 0) {}
            devservice::release_waiting_answers();
            server->stop();
        });
    }
    const bool ok = server->listen_after_bind();
    if (lifeline.joinable()) lifeline.detach();
    return ok ? 0 : 1;
}
