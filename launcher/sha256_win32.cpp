/*
 * Computes SHA-256 through Windows CNG. `create` opens the algorithm provider and a hash object on
 * it, `update` feeds that object, and `finish_hex` reads the digest out as text. Both handles live
 * in `State`, whose destructor releases them on success and failure alike.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include <fmt/format.h>

#include "launcher/sha256.hpp"

namespace tarv::launcher {
namespace {

// The width of 10 counts the "0x", leaving eight digits; the cast shows a negative status as its
// unsigned bit pattern.
std::unexpected<std::string> cng_failure(NTSTATUS status) {
    return fail(fmt::format("SHA-256 failed: NTSTATUS {:#010x}", static_cast<unsigned long>(status)));
}

}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was created from; a handle that was never opened is
    // still null and is skipped.
    ~State() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
    auto state = std::make_unique<State>();
    NTSTATUS status = BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    // With no buffer given for the hash object, CNG allocates and frees that memory itself.
    if (BCRYPT_SUCCESS(status)) status = BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) return cng_failure(status);
    return Sha256(std::move(state));
}

Status Sha256::update(std::string_view bytes) {
    while (!bytes.empty()) {
        // CNG takes a 32-bit length, which a larger `size_t` would not fit, so the input goes in
        // pieces of at most 1 GiB: 2.5 GiB takes three calls.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const NTSTATUS status =
            BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
        if (!BCRYPT_SUCCESS(status)) return cng_failure(status);
        bytes.remove_prefix(chunk);
    }
    return {};
}

Result<std::string> Sha256::finish_hex() {
    // Must be exactly the digest's length, or BCryptFinishHash fails.
    unsigned char digest[32];
    const NTSTATUS status = BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
    if (!BCRYPT_SUCCESS(status)) return cng_failure(status);
    std::string hex;
    hex.reserve(64);
    for (const unsigned char b : digest) fmt::format_to(std::back_inserter(hex), "{:02x}", b);
    return hex;
}

Result<std::string> sha256_hex(std::string_view bytes) {
    auto sha = Sha256::create();
    if (!sha) return std::unexpected(sha.error());
    if (auto updated = sha->update(bytes); !updated) return std::unexpected(updated.error());
    return sha->finish_hex();
}

}  // namespace tarv::launcher
