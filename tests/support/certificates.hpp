#pragma once
// Certificates for local TLS servers, made at test time with the openssl
// command-line tool into a test's scratch folder.

#include <filesystem>
#include <optional>
#include <string>

namespace tarv::test {

// Runs a shell command with its output discarded; true when it exits with 0.
bool run_quietly(const std::string& command);

// A CA and a server certificate it signed, for the names in `names` (a
// subjectAltName list in openssl's form). The CA signs with RSA, the server
// with ECDSA: Wine 8 refuses about one ECDSA signature in 128 on a chain
// (those whose r or s is shorter than the curve), which would make the tests
// of the Windows build under Wine fail at random.
struct TestCertificates {
    std::filesystem::path ca_pem, server_pem, server_key;
    std::string ca_text;
};
inline constexpr const char* LOCAL_NAMES = "DNS:localhost,IP:127.0.0.1";
std::optional<TestCertificates> make_test_certificates(const std::filesystem::path& dir,
                                                       const std::string& names = LOCAL_NAMES);

// A certificate for localhost that signs itself, as a careless or hostile
// server would present: `dir`/self.pem and `dir`/self.key.
bool make_self_signed(const std::filesystem::path& dir);

}  // namespace tarv::test
