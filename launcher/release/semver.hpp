#pragma once
// Semantic Versioning 2.0.0 values: parsing with one-line messages, the
// canonical text, and precedence with build metadata as the last tie-break.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tarv::launcher {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
};

// Removes every leading lower-case "v".
std::string_view strip_version_prefix(std::string_view text);

// A complete version and nothing else: no prefix, no white space.
Result<Version> parse_version(std::string_view text);

// major.minor.patch[-pre][+build]
std::string canonical_text(const Version& version);

// Precedence by Semantic Versioning, then build metadata: none is lowest,
// all-digit identifiers by value then length and below any other, others by
// ASCII order, and more identifiers win when the shared ones are equal.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace tarv::launcher
