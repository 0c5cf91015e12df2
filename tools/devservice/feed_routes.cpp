/*
 * Answers GET on the feed path with made-up live data for one player and a party of one. A request
 * first meets a pending "feed" fault, then the token check, and only then is the body built.
 * Positions and vitals are computed from the time since the service started, so successive polls
 * show movement without any stored state.
 */
#include <cmath>

#include <nlohmann/json.hpp>

#include "routes.hpp"

namespace devservice {
namespace {

constexpr double PI = 3.14159265358979323846;

// A dinosaur walking a circle around (cx, cy), one lap a minute.
nlohmann::ordered_json dino(const char* name, const char* steam_id, const char* gender, double cx, double cy, double z,
                            double phase, double seconds) {
    // With phase 0, after 15 seconds the angle is a quarter turn: x is back at cx, y is cy + 1500,
    // health is 0.75 and stamina 1.0. Over a lap health stays within 0.5 to 1.0 and stamina within
    // 0 to 1.
    const double angle = phase + seconds * 2.0 * PI / 60.0;
    return {{"name", name},
            {"steam_id", steam_id},
            {"cls", "Tyrannosaurus"},
            {"gender", gender},
            {"growth", 0.98},
            {"health", 0.75 + 0.25 * std::cos(angle)},
            {"stamina", 0.5 + 0.5 * std::sin(angle)},
            {"hunger", 0.71},
            {"thirst", 0.64},
            {"x", cx + 1500.0 * std::cos(angle)},
            {"y", cy + 1500.0 * std::sin(angle)},
            {"z", z}};
}

// Gives an empty string when the header is missing or uses another scheme; the match on "Bearer "
// is case-sensitive.
std::string bearer_token(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    return header.starts_with(prefix) ? header.substr(prefix.size()) : std::string();
}

}  // namespace

void add_feed_routes(httplib::Server& server, ServiceState& state) {
    server.Get(API_PREFIX + "/me", [&state](const httplib::Request& req, httplib::Response& res) {
        // Taken before the token check, so a fault can answer a request that carries no valid
        // token. It is kept in a variable because "ok-false" is not handled by answer_with_fault
        // and is applied to the finished body below.
        std::optional<Fault> fault = state.take_fault("feed");
        if (fault && answer_with_fault(*fault, req, res)) return;
        if (!state.token_valid(bearer_token(req))) return send_json(res, 401, R"({"ok":false,"error":"unauthorized"})");
        // Also sent as ts, cut to whole seconds: 12.9 becomes 12. It counts from the service's
        // start and is no calendar time.
        const double t = std::chrono::duration<double>(Clock::now() - state.started()).count();
        nlohmann::ordered_json body = {
            {"ok", true},
            {"error", nullptr},
            {"ts", static_cast<long long>(t)},
            {"server", {{"name", "Brask Hollow [PLAY FAIR]"}, {"map", "Gateway"}, {"current", "5"}, {"max", "120"}}},
            {"me", dino("Mossback", "70000000000000001", "Male", -259410.479, 25563.272, 29595.226, 0.0, t)},
            {"party", nlohmann::ordered_json::array({dino("aQuietHeron", "70000000000000002", "Female", -259505.553,
                                                          25488.113, 29574.36, 2.0, t)})},
        };
        // Still a 200 with the player data in place; only ok and error tell the client that
        // something failed.
        if (fault && fault->mode == "ok-false") {
            body["ok"] = false;
            body["error"] = fault->body.empty() ? "server is restarting" : fault->body;
        }
        send_json(res, 200, body.dump());
    });
}

}  // namespace devservice
