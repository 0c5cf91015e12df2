/*
 * Parses minisign public keys and checks minisign signatures over a manifest's bytes with
 * libsodium. With several release keys, the key number inside the signature picks the candidate,
 * and the single-key overload then does the full check. That check verifies two signatures with
 * the same key, first the one over the message, then the one over the trusted comment, and
 * succeeds when both match. Parsed lines are views into the caller's text, so that text must
 * outlive them.
 */
#include "launcher/release/release_signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace tarv::launcher {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// sodium_init returns 1 when the library was already started, hence the test for not negative.
// call_once makes concurrent callers wait for the outcome, and a failed start is not tried again.
bool sodium_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

// Base64 decodes to fewer bytes than it has characters, so a buffer of the text's length suffices
// and is cut afterwards. With no ignored characters and no end pointer given, libsodium refuses
// stray or trailing characters, and this variant expects padding.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The text's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // Without a line feed `end` is npos and the rest of the text is the last line. A closing
        // line feed adds no empty line: "a\r\nb\n" gives "a" and "b".
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::string key_id_text(const unsigned char* id) {
    // Minisign shows the 8 bytes as one little-endian number.
    std::string out;
    for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[i]);
    return out;
}

}  // namespace

// Takes a whole key file, whose second line is the key, or the bare key line. Other text is
// decoded as it stands and fails there or at the length test.
Result<ReleaseKey> parse_release_key(std::string_view text) {
    const auto lines = lines_of(text);
    std::string_view line = text;
    if (lines.size() >= 2 && lines[0].starts_with(UNTRUSTED_PREFIX))
        line = lines[1];
    else if (lines.size() == 1)
        line = lines[0];
    const auto bytes = from_base64(line);
    // 42 bytes are 2 for the algorithm, 8 for the key number and 32 for the key itself, the
    // offsets used by the copies below.
    if (!bytes || bytes->size() != 42) return fail("not a minisign public key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("not an Ed25519 minisign public key");
    ReleaseKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.public_key.begin());
    return key;
}

// In a URL the suffix belongs to the path, so "stable.json?v=2" gets it before the question mark.
// A file name may itself contain "?" or "#", so there it goes at the end.
std::string signature_location(std::string_view manifest_location) {
    if (manifest_location.starts_with("https://") || manifest_location.starts_with("http://")) {
        const auto tail = manifest_location.find_first_of("?#");
        if (tail != std::string_view::npos) {
            return fmt::format("{}{}{}", manifest_location.substr(0, tail), SIGNATURE_SUFFIX,
                               manifest_location.substr(tail));
        }
    }
    return fmt::format("{}{}", manifest_location, SIGNATURE_SUFFIX);
}

namespace {

// The key number of a signature, when the text is one.
std::optional<std::array<unsigned char, 8>> signing_key_id(std::string_view minisig) {
    const auto lines = lines_of(minisig);
    if (lines.size() < 2) return std::nullopt;
    const auto signature = from_base64(lines[1]);
    // 74 bytes are 2 for the algorithm, 8 for the key number and 64 for the signature.
    if (!signature || signature->size() != 74) return std::nullopt;
    std::array<unsigned char, 8> id{};
    std::copy_n(signature->begin() + 2, 8, id.begin());
    return id;
}

}  // namespace

// Returns the index in `keys` of the key that verified. The key number merely selects which key to
// try; the cryptographic check decides.
Result<std::size_t> verify_release_signature(std::string_view message, std::string_view minisig,
                                             std::span<const ReleaseKey> keys) {
    if (keys.empty()) return fail("no release key");
    if (!sodium_ready()) return fail("libsodium could not start");
    const auto verified_by = [&](std::size_t i) -> Result<std::size_t> {
        // Passing a single key selects the other overload, so this is no recursion.
        if (auto checked = verify_release_signature(message, minisig, keys[i]); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        return i;
    };
    if (const auto id = signing_key_id(minisig)) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].key_id == *id) return verified_by(i);
        }
        // With one key the fall through to verified_by(0) reports the mismatch by itself; with
        // several, the message lists them all.
        if (keys.size() > 1) {
            std::string known;
            for (const auto& key : keys) known += (known.empty() ? "" : ", ") + key_id_text(key);
            return fail(fmt::format("signed with key {}, not with a release key ({})", key_id_text(id->data()), known));
        }
    }
    // Also reached when no key number could be read, so that the single-key check names what is
    // wrong with the text.
    return verified_by(0);
}

std::string key_id_text(const ReleaseKey& key) { return key_id_text(key.key_id.data()); }

Status verify_release_signature(std::string_view message, std::string_view minisig, const ReleaseKey& key) {
    if (!sodium_ready()) return fail("libsodium could not start");
    const auto lines = lines_of(minisig);
    // The four lines are the untrusted comment, the signature, the trusted comment and the
    // signature over that comment. Further lines are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
        return fail("not a minisign signature");
    }
    const auto signature = from_base64(lines[1]);
    if (!signature || signature->size() != 74) return fail("not a minisign signature");
    const auto global = from_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return fail("malformed trusted comment signature");

    const unsigned char* algorithm = signature->data();
    const unsigned char* key_id = signature->data() + 2;
    const unsigned char* sig = signature->data() + 10;
    // Compared ahead of the verification so that a different key gives a telling message instead
    // of a plain mismatch.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), key_id)) {
        return fail(fmt::format("signed with key {}, not with the release key {}", key_id_text(key_id),
                                key_id_text(key.key_id.data())));
    }
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    int verified = -1;
    if (algorithm[0] == 'E' && algorithm[1] == 'D') {
        // Prehashed: the signature covers the BLAKE2b-512 digest of the file.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        // The digest length is part of what was signed: BYTES_MAX is 64, and a shorter digest
        // would not verify. The null key makes it a plain hash.
        crypto_generichash(digest, sizeof digest, data, message.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig, digest, sizeof digest, key.public_key.data());
    } else if (algorithm[0] == 'E' && algorithm[1] == 'd') {
        // The older form signs the file's bytes directly, without a digest.
        verified = crypto_sign_verify_detached(sig, data, message.size(), key.public_key.data());
    } else {
        return fail("unknown signature algorithm");
    }
    if (verified != 0) return fail("the signature does not match the manifest");

    // The trusted comment is signed together with the signature itself.
    const std::string_view comment = lines[2].substr(TRUSTED_PREFIX.size());
    // The signed bytes are the 64 of the signature followed by the comment without its prefix and
    // line end. A comment taken from another signature therefore does not match.
    std::vector<unsigned char> signed_comment(sig, sig + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.public_key.data()) != 0) {
        return fail("the trusted comment's signature does not match");
    }
    return {};
}

}  // namespace tarv::launcher
