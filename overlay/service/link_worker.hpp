#pragma once
// The overlay's only network client: a detached thread that links the overlay
// to a player through a chat code and then polls the player's feed. All it
// produces goes into `SharedLink`; it never touches the window.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/http.hpp"
#include "common/result.hpp"
#include "common/user_folders.hpp"
#include "overlay/service/shared_link.hpp"

namespace tarv {

inline constexpr std::chrono::seconds REQUEST_TIMEOUT{5};
inline constexpr std::chrono::seconds POLL_INTERVAL{2};
inline constexpr std::chrono::seconds LINK_RETRY_DELAY{5};
// No body the service sends is legitimately anywhere near this large.
inline constexpr std::uint64_t RESPONSE_BODY_LIMIT = 4 * 1024 * 1024;
// A status error shows this much of the body, on one line: an error page of
// megabytes is no message, and drawn whole it would overflow a frame.
inline constexpr std::size_t ERROR_BODY_EXCERPT = 200;

// The operator's feed address, used unless OVERLAY_ME_URL is set.
inline constexpr std::string_view DEFAULT_FEED_URL = TARV_SERVICE_ORIGIN "/api/overlay/me";

// The feed URL with one trailing "/me" removed.
std::string service_base(std::string_view feed_url);

// A request that did not yield a body. `status` is set only for answers of
// status 400 or more, whose text is then "HTTP {status}: {body}"; otherwise
// the text is the transport's own one-line description.
struct FetchFailure {
    std::optional<long> status;
    std::string text;
};
using FetchResult = std::expected<std::string, FetchFailure>;

// One request with the overlay's HTTP settings: `REQUEST_TIMEOUT` in all,
// redirects only within the same origin, bodies up to
// `RESPONSE_BODY_LIMIT`, no User-Agent. Plain HTTP is accepted only
// for http://localhost; any other plain-HTTP address fails before a
// connection is made.
FetchResult fetch_text(const http::Request& request);

// What the worker runs on. Production binds the environment, the monotonic
// clock, real sleeps and `fetch_text`; tests bind faster ones.
struct LinkWorkerConfig {
    std::string feed_url;
    // OVERLAY_TOKEN, when set; the stored credentials are not read then.
    std::optional<std::string> env_token;
    // Where the stored credentials live.
    UserFolders folders;
    bool mock = false;
    std::function<FetchResult(const http::Request&)> fetch;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::duration)> sleep;
    // Called after each change of `state`, outside the lock (tests record the
    // sequence of states here).
    std::function<void(const LinkState&)> observe;
};

// What start-up hands the worker: the feed URL (the service's default when
// absent), a token that replaces the stored credentials, and the user's
// folders that hold them.
struct LinkSettings {
    bool mock = false;
    std::optional<std::string> feed_url;
    std::optional<std::string> env_token;
    UserFolders folders;
};

// The production configuration: the real network, clock and pauses.
LinkWorkerConfig production_link_worker_config(const LinkSettings& settings);

// The worker's body. Returns in mock mode after publishing the sample, and
// otherwise only once `stop` is requested (production never requests it).
void run_link_worker(SharedLink& link, const LinkWorkerConfig& config, std::stop_token stop = {});

// Starts the worker on a detached thread and returns at once, or says why
// the thread could not be started ("failed to spawn thread: {why}").
Status spawn_link_worker(SharedLinkHandle link, LinkSettings settings);

}  // namespace tarv
