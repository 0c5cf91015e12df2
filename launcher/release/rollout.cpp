#include "launcher/release/rollout.hpp"

#include <array>

#include <fmt/format.h>
#include <sodium.h>

namespace tarv::launcher {

std::uint32_t rollout_bucket(std::string_view install_id, const Version& release) {
    const std::string input = fmt::format("{}:{}", install_id, canonical_text(release));
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
    return static_cast<std::uint32_t>(value % ROLLOUT_BUCKETS);
}

RolloutChoice choose_rollout(const Version& full, const std::optional<StagedOffer>& staged,
                             std::optional<std::uint32_t> bucket, const Version& installed) {
    // A full release at or above the staged one has overtaken it.
    if (!staged || compare_versions(staged->version, full) <= 0) return {};
    if (bucket && *bucket < staged->share) return {true};
    // Already on it (a halted release): the floor keeps the install there.
    if (compare_versions(installed, staged->version) >= 0) return {};
    return {false, fmt::format("{} not yet offered to this install (staged at {} %)", canonical_text(staged->version),
                               staged->share)};
}

}  // namespace tarv::launcher
