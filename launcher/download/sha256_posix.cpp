/*
 * Computes SHA-256 through an OpenSSL EVP context that State owns, from create through any number
 * of updates to one finish_hex.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "launcher/download/sha256.hpp"

namespace tarv::launcher {
namespace {

std::unexpected<std::string> openssl_failure() {
    char reason[256];
    // Takes the oldest error off OpenSSL's queue for this thread; the text is cut to fit the
    // buffer.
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

// Defined here because delete needs the complete State, which the header only declares.
void Sha256::Free::operator()(State* state) const { delete state; }

Result<Sha256> Sha256::create() {
    std::unique_ptr<State, Free> state(new State());
    state->context.reset(EVP_MD_CTX_new());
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
    // The buffer has room for OpenSSL's longest digest; length is 32 here, which gives 64 digits.
    return lower_hex(std::span<const unsigned char>(digest, length));
}

}  // namespace tarv::launcher
