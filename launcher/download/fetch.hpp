#pragma once
// Fetches the bytes behind an update location: an HTTPS URL, a plain-HTTP URL
// on localhost, or a file path. No more than limit + 1 bytes are ever taken in.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "launcher/system/file_system.hpp"

namespace tarv::launcher {

inline constexpr std::uint64_t MANIFEST_LIMIT = 65'536;
inline constexpr std::uint64_t ARTIFACT_LIMIT = 157'286'400;  // 150 MiB
inline constexpr std::chrono::seconds UPDATE_CONNECT_TIMEOUT{3};
inline constexpr std::chrono::seconds UPDATE_READ_TIMEOUT{30};
// The product token every request starts its User-Agent with.
inline constexpr std::string_view LAUNCHER_PRODUCT = "TarvLauncher/0.1.0";

// "TarvLauncher/0.1.0 (1.1.0; stable)": the installed overlay's version and
// the channel followed, so a host's logs show adoption per version. Nothing
// that tells one install from another.
std::string launcher_user_agent(std::string_view installed_version, std::string_view channel);

// The launcher fetches with the defaults and an overall budget per fetch.
// Tests shorten the read time-out to see a stall end in seconds, and add the
// CA of their local HTTPS host; the built-in roots are checked either way.
struct FetchSettings {
    std::chrono::milliseconds read_timeout = UPDATE_READ_TIMEOUT;
    // The whole fetch, redirects included; zero: no overall limit.
    std::chrono::milliseconds total_timeout{0};
    std::string extra_ca_pem;
    // True ends a download within about a second, also a silent one; a
    // local file is read in one piece and not asked.
    std::function<bool()> cancelled;
    std::string user_agent{LAUNCHER_PRODUCT};
};

enum class LocationKind {
    Https,
    LocalHttp,     // plain HTTP to exactly "localhost"
    InsecureHttp,  // any other plain-HTTP URL: refused
    FilePath,      // everything else, other schemes and upper case included
};

LocationKind classify_location(std::string_view location);

// A file path is read through `fs`.
Result<std::string> fetch_bytes(FileSystem& fs, std::string_view location, std::uint64_t limit,
                                const FetchSettings& settings = {});

// Receives bytes as they arrive; an error it returns ends the fetch with
// that text.
using ChunkSink = std::function<Status(std::string_view)>;

// A download kept as it comes, which may take up one that an earlier run
// cut short: the request asks for the bytes from `from` on ("Range:
// bytes={from}-") when that is above zero, and `check_head` is handed the
// status and Content-Range ("" when absent) of the answer the fetch comes to
// before any of its body goes to the sink. An error it returns ends the
// fetch with that text; otherwise an answer of 300 or more fails as usual.
// A file is answered whole, as by a host that ignores Range (200).
struct Resume {
    std::uint64_t from = 0;
    std::function<Status(long status, std::string_view content_range)> check_head;
};

// Like fetch_bytes, but the bytes go to `sink` as they arrive instead of
// into memory (a local file comes in one piece).
Status fetch_into(FileSystem& fs, std::string_view location, std::uint64_t limit, const ChunkSink& sink,
                  const FetchSettings& settings = {}, const Resume* resume = nullptr);

}  // namespace tarv::launcher
