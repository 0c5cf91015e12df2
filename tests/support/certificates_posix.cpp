/*
 * Makes short-lived TLS certificates by running the openssl tool through the shell, with all files
 * placed in the caller's folder. Success is judged by exit status alone, and any failed step is
 * reported to the caller as an empty result or false.
 */
#include "tests/support/certificates.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "tests/support/files.hpp"

namespace tarv::test {

bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::optional<TestCertificates> make_test_certificates(const std::filesystem::path& dir, const std::string& names) {
    const auto d = dir.string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // Written first because the signing command below reads it; it carries the subject names into
    // the server certificate.
    if (!write_file(dir / "server.ext",
                    fmt::format("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                                "subjectAltName={}\nauthorityKeyIdentifier=keyid\n",
                                names))) {
        return std::nullopt;
    }
    // The order is fixed: the last command signs the request from the second with the CA key from
    // the first. The && chain stops at the first failure.
    const bool ok =
        run_quietly(fmt::format("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Tarv Test CA' "
                                "-keyout {}/ca.key -out {}/ca.pem",
                                d, d)) &&
        run_quietly(
            fmt::format("openssl req {} -subj '/CN=localhost' -keyout {}/server.key -out {}/server.csr", ec, d, d)) &&
        run_quietly(fmt::format("openssl x509 -req -in {0}/server.csr -CA {0}/ca.pem -CAkey {0}/ca.key "
                                "-CAcreateserial -days 2 -extfile {0}/server.ext -out {0}/server.pem",
                                d));
    if (!ok) return std::nullopt;
    TestCertificates certs{dir / "ca.pem", dir / "server.pem", dir / "server.key", {}};
    auto text = read_file(certs.ca_pem);
    if (!text) return std::nullopt;
    // The CA is also handed over as text for callers that need its contents instead of a path.
    certs.ca_text = std::move(*text);
    return certs;
}

bool make_self_signed(const std::filesystem::path& dir) {
    return run_quietly(fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout {0}/self.key -out {0}/self.pem",
        dir.string()));
}

}  // namespace tarv::test
