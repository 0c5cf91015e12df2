#pragma once
// Each area of the stand-in service registers its own routes.

#include <optional>
#include <string>

#include <httplib.h>

#include "release_host.hpp"
#include "service_state.hpp"

namespace devservice {

// The linking service's prefix; the feed is "{prefix}/me".
inline const std::string API_PREFIX = "/api/overlay";

void add_link_routes(httplib::Server& server, ServiceState& state);
void add_feed_routes(httplib::Server& server, ServiceState& state);
void add_control_routes(httplib::Server& server, ServiceState& state);
void add_release_routes(httplib::Server& server, ReleaseSettings settings);

// The largest "endless" body a test may ask for.
inline constexpr std::uint64_t MAX_ENDLESS_BYTES = 16ull * 1024 * 1024 * 1024;

// Answers the request with the route's pending fault, if any. Faults shared by
// every route: "status" (that status and body), "garbage" (a 200 that is not
// JSON), "endless" (a body that does not end before `bytes`, by default
// 64 MiB), "drip" (a body one byte every `ms`), "hang" (no answer for `ms`),
// "silent" (no answer at all while the client waits), "redirect" (302 to
// `body`). Other modes are left to the route (true: answered here).
bool answer_with_fault(const Fault& fault, const httplib::Request& req, httplib::Response& res);

// Ends the waits of "hang", "silent" and "drip" answers: called when the
// server stops, so stopping never waits for a fault to run out.
void release_waiting_answers();

void send_json(httplib::Response& res, int status, const std::string& body);

// A query parameter that is a whole decimal number; absent otherwise.
std::optional<long long> number_param(const httplib::Request& req, const char* name);
// 400 with `why` as the plain-text body.
void bad_request(httplib::Response& res, const std::string& why);

}  // namespace devservice
