/*
 * Computes SHA-256 through OpenSSL's EVP interface. `create` sets up a digest context, `update`
 * feeds it any number of pieces, and `finish_hex` closes it and writes the digest as text;
 * `sha256_hex` runs the three in that order for bytes already in memory.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "launcher/sha256.hpp"

namespace tarv::launcher {
namespace {

// Takes the oldest entry off this thread's OpenSSL error queue, so it must be called right after
// the failing call.
std::unexpected<std::string> openssl_failure() {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return fail(fmt::format("SHA-256 failed: {}", reason));
}

}  // namespace

struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context;
};

// These members are defined here because destroying the `unique_ptr` needs the complete `State`. A
// moved-from object holds no state and must not be updated or finished.
Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
    auto state = std::make_unique<State>();
    state->context.reset(EVP_MD_CTX_new());
    // On failure `state` goes out of scope and frees the context, if there is one.
    if (!state->context || EVP_DigestInit_ex(state->context.get(), EVP_sha256(), nullptr) != 1) {
        return openssl_failure();
    }
    return Sha256(std::move(state));
}

Status Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) return openssl_failure();
    return {};
}

Result<std::string> Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context.get(), digest, &length) != 1) {
        return openssl_failure();
    }
    std::string hex;
    hex.reserve(length * 2);
    // Two digits for each byte, zero-padded: 0x0a becomes "0a", so 32 bytes give 64 digits.
    for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
    return hex;
}

Result<std::string> sha256_hex(std::string_view bytes) {
    auto sha = Sha256::create();
    if (!sha) return std::unexpected(sha.error());
    if (auto updated = sha->update(bytes); !updated) return std::unexpected(updated.error());
    return sha->finish_hex();
}

}  // namespace tarv::launcher
