#pragma once
// Minisign signatures over the release manifest. The manifest names the
// executable's SHA-256, so a signed manifest vouches for the executable too;
// the transport (TLS, a file) vouches for neither.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tarv::launcher {

// The detached signature is the manifest's location with this appended
// (before a URL's query), and is read up to SIGNATURE_LIMIT bytes.
inline constexpr std::string_view SIGNATURE_SUFFIX = ".minisig";
inline constexpr std::uint64_t SIGNATURE_LIMIT = 4096;

struct ReleaseKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
};

// A minisign public key: the base64 line alone, or the whole ".pub" file.
Result<ReleaseKey> parse_release_key(std::string_view text);

// Where the signature of the manifest at `manifest_location` is.
std::string signature_location(std::string_view manifest_location);

// Checks a ".minisig" file (prehashed "ED" or legacy "Ed") over `message`
// with `key`, the trusted comment's signature included. Errors name what
// did not hold.
Status verify_release_signature(std::string_view message, std::string_view minisig, const ReleaseKey& key);

// The same with whichever of `keys` made the signature (by its key number);
// gives that key's place in `keys`.
Result<std::size_t> verify_release_signature(std::string_view message, std::string_view minisig,
                                             std::span<const ReleaseKey> keys);

// A key number as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const ReleaseKey& key);

}  // namespace tarv::launcher
