/*
 * Computes SHA-256 through CNG, with a provider and a hash handle that State owns from create
 * until it is freed.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include <fmt/format.h>

#include "launcher/download/sha256.hpp"

namespace tarv::launcher {
namespace {

std::unexpected<std::string> cng_failure(NTSTATUS status) {
    return fail(fmt::format("SHA-256 failed: NTSTATUS {:#010x}", static_cast<unsigned long>(status)));
}

}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was made from. Null handles are passed over, so a State
    // whose create failed halfway is released too.
    ~State() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

void Sha256::Free::operator()(State* state) const { delete state; }

Result<Sha256> Sha256::create() {
    std::unique_ptr<State, Free> state(new State());
    NTSTATUS status = BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    // No buffer is given for the hash object, so CNG allocates it itself and frees it with the
    // handle.
    if (BCRYPT_SUCCESS(status)) status = BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) return cng_failure(status);
    return Sha256(std::move(state));
}

Status Sha256::update(std::string_view bytes) {
    while (!bytes.empty()) {
        // The length parameter is a 32-bit ULONG, so larger input goes in steps of 1 GiB: 2.5 GiB
        // takes three calls.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const NTSTATUS status =
            BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
        if (!BCRYPT_SUCCESS(status)) return cng_failure(status);
        bytes.remove_prefix(chunk);
    }
    return {};
}

Result<std::string> Sha256::finish_hex() {
    unsigned char digest[32];
    const NTSTATUS status = BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
    if (!BCRYPT_SUCCESS(status)) return cng_failure(status);
    return lower_hex(digest);
}

}  // namespace tarv::launcher
