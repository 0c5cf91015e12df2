#pragma once
// Minisign signatures as the release host makes them: prehashed Ed25519
// ("ED") with a signed trusted comment, from an unencrypted minisign secret
// key ("minisign -G -W"). The launcher only verifies; signing lives here, in
// the stand-in release host, and in the tests that sign their own manifests.

#include <sodium.h>

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace devservice {

struct MinisignSecretKey {
    unsigned char key_id[8]{};
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES]{};
};

inline std::string minisign_base64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// The text of a secret key file, unencrypted.
inline std::expected<MinisignSecretKey, std::string> parse_minisign_secret_key(std::string_view text) {
    if (sodium_init() < 0) return std::unexpected("libsodium could not start");
    const auto line_start = text.find('\n');
    if (line_start == std::string_view::npos) return std::unexpected("not a minisign secret key");
    std::string_view line = text.substr(line_start + 1);
    line = line.substr(0, line.find_first_of("\r\n"));
    std::vector<unsigned char> bytes(line.size());
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != 158 || bytes[0] != 'E' || bytes[1] != 'd') {
        return std::unexpected("not a minisign secret key");
    }
    if (bytes[2] != 0 || bytes[3] != 0) return std::unexpected("the secret key is encrypted; make it with -W");
    // Signature and KDF algorithms, checksum algorithm, salt, two limits,
    // then the key number, the secret key and a checksum.
    const unsigned char* keynum = bytes.data() + 2 + 2 + 2 + 32 + 8 + 8;
    MinisignSecretKey key;
    std::copy_n(keynum, 8, key.key_id);
    std::copy_n(keynum + 8, crypto_sign_SECRETKEYBYTES, key.secret_key);
    return key;
}

// The ".minisig" text for `message`.
inline std::string minisign_sign(const MinisignSecretKey& key, std::string_view message,
                                 std::string_view trusted_comment) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    unsigned char signature[2 + 8 + crypto_sign_BYTES] = {'E', 'D'};
    std::copy_n(key.key_id, 8, signature + 2);
    crypto_sign_detached(signature + 10, nullptr, digest, sizeof digest, key.secret_key);
    std::vector<unsigned char> comment_data(signature + 10, signature + 10 + crypto_sign_BYTES);
    comment_data.insert(comment_data.end(), trusted_comment.begin(), trusted_comment.end());
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, comment_data.data(), comment_data.size(), key.secret_key);
    return "untrusted comment: signature from the Tarv release host\n" + minisign_base64(signature, sizeof signature) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + minisign_base64(global, sizeof global) + "\n";
}

}  // namespace devservice
