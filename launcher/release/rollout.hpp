#pragma once
// A staged release: offered to the installs whose bucket for it lies inside
// its share, while the others keep to the last full release. Pure, so every
// case is a row of a table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/release/semver.hpp"

namespace tarv::launcher {

inline constexpr std::uint32_t ROLLOUT_BUCKETS = 100;

// 0 to 99: the first 8 bytes of SHA-256("{id}:{version}"), big-endian, mod
// 100. Another release draws the install again, so the same installs are not
// always the first to take a release.
std::uint32_t rollout_bucket(std::string_view install_id, const Version& release);

struct StagedOffer {
    Version version;
    std::uint32_t share = 0;  // percent
};

struct RolloutChoice {
    // Take the staged release rather than the last full one.
    bool staged = false;
    // A line for the log, empty when there is nothing to say.
    std::string note{};
};

// Between the last full release `full` and a `staged` one, for an install
// of `installed` whose bucket for the staged release is `bucket` (none: the
// install keeps no id, and is offered no staged release).
RolloutChoice choose_rollout(const Version& full, const std::optional<StagedOffer>& staged,
                             std::optional<std::uint32_t> bucket, const Version& installed);

}  // namespace tarv::launcher
