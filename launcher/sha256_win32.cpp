#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include <fmt/format.h>

#include "launcher/sha256.hpp"

namespace tarv::launcher {
namespace {

std::string cng_error(NTSTATUS status) {
    return fmt::format("SHA-256 failed: NTSTATUS {:#010x}", static_cast<unsigned long>(status));
}

}  // namespace

Result<std::string> sha256_hex(std::string_view bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) return fail(cng_error(status));
    BCRYPT_HASH_HANDLE hash = nullptr;
    status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    unsigned char digest[32];
    if (BCRYPT_SUCCESS(status)) {
        std::string_view rest = bytes;
        while (BCRYPT_SUCCESS(status) && !rest.empty()) {
            const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(rest.size(), 1u << 30));
            status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), chunk, 0);
            rest.remove_prefix(chunk);
        }
        if (BCRYPT_SUCCESS(status)) status = BCryptFinishHash(hash, digest, sizeof digest, 0);
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!BCRYPT_SUCCESS(status)) return fail(cng_error(status));
    std::string hex;
    hex.reserve(64);
    for (const unsigned char b : digest) fmt::format_to(std::back_inserter(hex), "{:02x}", b);
    return hex;
}

}  // namespace tarv::launcher
