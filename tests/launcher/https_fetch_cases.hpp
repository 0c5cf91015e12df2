#pragma once
// The fetcher over HTTPS as one table of cases that both builds run against
// the stand-in release host: the Linux build in its own process (curl over
// OpenSSL), the Windows build through tarv-fetch-probe.exe under Wine (curl
// over the system's TLS). Each case gets a host of its own, with the
// certificate and the TLS versions it names. POSIX only: the hosts and the
// certificates are made on the Linux side.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/result.hpp"
#include "tests/service/devservice_harness.hpp"
#include "tests/support/certificates.hpp"
#include "tests/support/files.hpp"

namespace tarv::launcher::https_cases {

inline const std::string RELEASES = "/api/overlay/releases";
inline const std::string ARTIFACT = RELEASES + "/files/tarv-overlay-2.0.0";
inline constexpr std::uint64_t ARTIFACT_SIZE = 100;

enum class Certificate {
    test_ca,      // signed by the test's CA, for localhost and 127.0.0.1
    self_signed,  // for localhost, signed by itself
    other_name,   // signed by the test's CA, for another name only
};

// Whose TLS the client speaks through.
enum class Client {
    openssl,         // the Linux build
    schannel,        // Windows 11: TLS 1.2 and 1.3
    schannel_no_1_3  // Windows before 11: TLS 1.2 alone
};

struct Case {
    const char* name;
    Certificate certificate = Certificate::test_ca;
    // As tarv-devservice's --tls-versions; empty: OpenSSL's own (1.2 and 1.3).
    std::string tls_versions{};
    // The client trusts the test's CA besides the built-in roots.
    bool hand_in_ca = true;
    // A release-fault query; "{port}" stands for the host's port, "{other}"
    // for the origin of a second host with the same certificate.
    std::string fault{};
    std::string path = ARTIFACT;
    // The address names the host by its IP address, not by "localhost".
    bool by_address = false;
    std::uint64_t limit = ARTIFACT_SIZE;
    // The fetch's overall budget, as the launcher sets one; zero: none.
    std::chrono::milliseconds budget{0};
    // The client's line: "ok {bytes}", or how "error: …" begins; "{location}"
    // and "{port}" stand for the case's.
    std::string expected{};
    // Through Schannel, where it differs.
    std::optional<std::string> on_schannel{};
    // Through Schannel without TLS 1.3, where that differs again.
    std::optional<std::string> on_schannel_no_1_3{};

    const std::string& expected_for(Client client) const {
        if (client == Client::schannel_no_1_3 && on_schannel_no_1_3) return *on_schannel_no_1_3;
        if (client != Client::openssl && on_schannel) return *on_schannel;
        return expected;
    }
};

inline std::vector<Case> cases() {
    const std::string refused = "error: download {location}: ";
    const std::string chain_error = refused + "schannel: CertGetCertificateChain trust error ";
    const std::string name_error = refused + "schannel: CertGetNameString() failed to match connection hostname ";
    // Schannel does not say why a handshake failed, only that it did.
    const std::string handshake_error = refused + "schannel: next InitializeSecurityContext failed: ";
    return {
        {.name = "the test's CA handed in", .expected = "ok 100"},
        {.name = "the built-in roots alone",
         .hand_in_ca = false,
         .expected = refused + "SSL certificate problem: unable to get local issuer certificate",
         .on_schannel = chain_error + "CERT_TRUST_IS_PARTIAL_CHAIN"},
        {.name = "a self-signed certificate",
         .certificate = Certificate::self_signed,
         .expected = refused + "SSL certificate problem: self-signed certificate",
         .on_schannel = chain_error + "CERT_TRUST_IS_UNTRUSTED_ROOT"},
        {.name = "a certificate for another name",
         .certificate = Certificate::other_name,
         .expected = refused + "SSL: no alternative certificate subject name matches target host name 'localhost'",
         .on_schannel = name_error + "(localhost)"},
        // curl's Schannel code compares DNS names only, never addresses.
        {.name = "an address the certificate names",
         .by_address = true,
         .expected = "ok 100",
         .on_schannel = name_error + "(127.0.0.1)"},
        {.name = "TLS 1.3 only", .tls_versions = "1.3", .expected = "ok 100", .on_schannel_no_1_3 = handshake_error},
        {.name = "TLS 1.2 only", .tls_versions = "1.2", .expected = "ok 100"},
        {.name = "TLS 1.0 and 1.1 only",
         .tls_versions = "1.0-1.1",
         .expected = refused + "OpenSSL/",
         .on_schannel = handshake_error},
        {.name = "a redirect down to plain HTTP",
         .fault = "route=artifact&mode=redirect&location=http://localhost:{port}" + RELEASES + "/files/x",
         .expected = refused + "refused redirect to http://localhost:{port}: not HTTPS"},
        {.name = "a redirect to another HTTPS origin",
         .fault = "route=artifact&mode=redirect&location={other}" + RELEASES + "/files/x",
         .expected = "ok 100"},
        {.name = "an error status",
         .path = RELEASES + "/nothing-here",
         .expected = refused + "{location}: status code 404"},
        {.name = "a body over the limit", .limit = 99, .expected = "error: download exceeded the 99-byte limit"},
        // Slow retrieval and endless data: a host that drips its body or
        // never answers ends at the fetch's budget, one that sends without
        // end at its limit. The budget leaves room for a TLS handshake under
        // Wine on a busy machine: the drip must end in the body, not before.
        {.name = "a drip-fed body past its budget",
         .fault = "route=artifact&mode=drip&ms=100&bytes=1",
         .budget = std::chrono::milliseconds(3000),
         .expected = "error: read download: Operation timed out after "},
        {.name = "no answer within the budget",
         .fault = "route=artifact&mode=hang&ms=10000",
         .budget = std::chrono::milliseconds(3000),
         .expected = refused + "Operation timed out after "},
        {.name = "an endless body",
         .fault = "route=artifact&mode=endless",
         .expected = "error: download exceeded the 100-byte limit"},
    };
}

inline std::string fill(std::string text, const std::string& name, const std::string& value) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
    }
    return text;
}

// The probe's line for a fetch: "ok {bytes}" or "error: {message}".
inline std::string describe(const Result<std::string>& fetched) {
    return fetched ? fmt::format("ok {}", fetched->size()) : "error: " + fetched.error();
}

// An "ok" line in full; an error line by its beginning, and with a reason
// after it where the expected text ends in ": ".
inline bool line_matches(const std::string& line, const std::string& expected) {
    if (expected.starts_with("ok ")) return line == expected;
    return line.starts_with(expected) && (!expected.ends_with(": ") || line.size() > expected.size());
}

// A release host for one case, serving a 100-byte artifact.
class CaseHost {
public:
    // Nothing when the host could not be set up; `problem` says why.
    static std::unique_ptr<CaseHost> start(const Case& c, const std::filesystem::path& dir, std::string& problem) {
        auto host = std::unique_ptr<CaseHost>(new CaseHost());
        problem = host->set_up(c, dir);
        if (!problem.empty()) return nullptr;
        return host;
    }

    std::string location() const {
        return (case_.by_address ? fmt::format("https://127.0.0.1:{}", port()) : service_->origin()) + case_.path;
    }
    int port() const { return service_->port(); }
    // The CA certificate to hand to the client, if the case hands one in.
    const std::optional<std::filesystem::path>& ca_file() const { return ca_file_; }
    // What the client prints.
    std::string expected(Client client) const {
        return fill(fill(case_.expected_for(client), "{location}", location()), "{port}", port_text());
    }

private:
    CaseHost() = default;

    std::string port_text() const { return std::to_string(service_->port()); }

    std::string set_up(const Case& c, const std::filesystem::path& dir) {
        std::filesystem::path cert, key;
        std::string control_ca;  // what the test's own control requests trust
        if (c.certificate == Certificate::self_signed) {
            if (!test::make_self_signed(dir)) return "openssl could not make the self-signed certificate";
            cert = dir / "self.pem";
            key = dir / "self.key";
            control_ca = test::read_text(cert);
        }
        const auto certs = test::make_test_certificates(
            dir, c.certificate == Certificate::other_name ? "DNS:elsewhere.invalid" : test::LOCAL_NAMES);
        if (!certs) return "openssl could not make the test certificates";
        if (cert.empty()) {
            cert = certs->server_pem;
            key = certs->server_key;
            control_ca = certs->ca_text;
        }
        if (c.hand_in_ca) ca_file_ = certs->ca_pem;

        const auto artifact = dir / "artifact";
        if (!test::write_file(artifact, std::string(ARTIFACT_SIZE, 'a'))) return "cannot write the artifact";
        std::vector<std::string> args{"--tls-cert", cert.string(),    "--tls-key",
                                      key.string(), "--release-file", artifact.string()};
        if (!c.tls_versions.empty()) {
            args.push_back("--tls-versions");
            args.push_back(c.tls_versions);
        }
        service_ = test::DevService::start(args, control_ca);
        if (!service_) return "tarv-devservice did not start with TLS";
        std::string fault = fill(c.fault, "{port}", port_text());
        if (fault.find("{other}") != std::string::npos) {
            other_ = test::DevService::start(args, control_ca);
            if (!other_) return "the second tarv-devservice did not start with TLS";
            fault = fill(fault, "{other}", other_->origin());
        }
        if (!fault.empty() && !service_->control("release-fault?" + fault))
            return "the host refused the fault " + fault;
        case_ = c;
        return {};
    }

    std::unique_ptr<test::DevService> service_;
    std::optional<std::filesystem::path> ca_file_;
    std::unique_ptr<test::DevService> other_;
    Case case_{.name = ""};
};

}  // namespace tarv::launcher::https_cases
