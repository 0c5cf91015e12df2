#pragma once
// Fetches the bytes behind an update location: an HTTPS URL, a plain-HTTP URL
// on localhost, or a file path. No more than limit + 1 bytes are ever taken in.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarv::launcher {

inline constexpr std::uint64_t MANIFEST_LIMIT = 65'536;
inline constexpr std::uint64_t ARTIFACT_LIMIT = 157'286'400;  // 150 MiB

enum class LocationKind {
    Https,
    LocalHttp,     // plain HTTP to exactly "localhost"
    InsecureHttp,  // any other plain-HTTP URL: refused
    FilePath,      // everything else, other schemes and upper case included
};

LocationKind classify_location(std::string_view location);

Result<std::string> fetch_bytes(std::string_view location, std::uint64_t limit);

}  // namespace tarv::launcher
