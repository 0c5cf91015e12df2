#include <optional>
#include <sstream>

#include "routes.hpp"

namespace devservice {

// Test hooks: make the service misbehave, link a code as the game chat would,
// and read which requests arrived.
void add_control_routes(httplib::Server& server, ServiceState& state) {
    server.Post("/control/reset", [&state](const httplib::Request&, httplib::Response& res) {
        state.reset();
        res.set_content("ok\n", "text/plain");
    });

    // ?route=start|status|feed&mode=...&status=N&body=...&ms=N&times=N&bytes=N
    // A body too long for a URL (deeply nested JSON) comes as the request's
    // own body instead of `body`.
    server.Post("/control/fault", [&state](const httplib::Request& req, httplib::Response& res) {
        const std::string route = req.get_param_value("route");
        // Release routes such as "manifest" are refused here: the release host keeps its own fault
        // table, filled by /control/release-fault.
        if (route != "start" && route != "status" && route != "feed") return bad_request(res, "unknown route");
        Fault fault;
        // Any text is accepted as a mode; answer_with_fault returns false for one it does not
        // know.
        fault.mode = req.get_param_value("mode");
        fault.body = req.has_param("body") ? req.get_param_value("body") : req.body;
        // number_param gives nothing for a missing or a malformed number alike, so status=abc
        // leaves the Fault's default in place, and the same holds for ms and times.
        if (auto status = number_param(req, "status")) fault.status = static_cast<int>(*status);
        if (auto ms = number_param(req, "ms")) fault.ms = static_cast<int>(*ms);
        if (auto times = number_param(req, "times")) fault.remaining = static_cast<int>(*times);
        // Presence is tested separately so that a malformed bytes value gets a 400 instead of
        // passing for a missing one.
        if (req.has_param("bytes")) {
            const auto bytes = number_param(req, "bytes");
            if (!bytes || *bytes < 0 || static_cast<std::uint64_t>(*bytes) > MAX_ENDLESS_BYTES) {
                return bad_request(res, "bytes must be a number from 0 to 16 GiB");
            }
            // A 0 still counts as set: endless mode then ends its body at once, while without
            // `bytes` it runs to 64 MiB.
            fault.bytes = static_cast<std::uint64_t>(*bytes);
        }
        state.set_fault(route, std::move(fault));
        res.set_content("ok\n", "text/plain");
    });

    // The body is the chat line, "!overlay {code}".
    server.Post("/control/chat", [&state](const httplib::Request& req, httplib::Response& res) {
        const std::string prefix = "!overlay ";
        // The prefix includes the space, so a bare "!overlay" gets 400, while a well-formed line
        // with an unknown code gets 404.
        if (!req.body.starts_with(prefix)) return bad_request(res, "not an overlay command");
        if (!state.type_in_chat(req.body.substr(prefix.size()))) {
            res.status = 404;
            res.set_content("unknown code\n", "text/plain");
            return;
        }
        res.set_content("linked\n", "text/plain");
    });

    server.Post("/control/token", [&state](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("value")) return bad_request(res, "missing value");
        state.add_token(req.get_param_value("value"));
        res.set_content("ok\n", "text/plain");
    });

    server.Post("/control/revoke", [&state](const httplib::Request&, httplib::Response& res) {
        state.revoke_tokens();
        res.set_content("ok\n", "text/plain");
    });

    server.Post("/control/expire", [&state](const httplib::Request&, httplib::Response& res) {
        state.expire_all_codes();
        res.set_content("ok\n", "text/plain");
    });

    // ?expires_in=N&link_delay_ms=N (a negative delay: link only through chat)
    server.Post("/control/config", [&state](const httplib::Request& req, httplib::Response& res) {
        if (auto expires = number_param(req, "expires_in")) {
            // Returns before link_delay_ms is read, so a refused request changes neither setting.
            if (*expires < 0) return bad_request(res, "expires_in must not be negative");
            state.set_expires_in(static_cast<std::uint64_t>(*expires));
        }
        if (auto delay = number_param(req, "link_delay_ms")) {
            // For example, -1 stores no delay, 0 a delay of zero and 1500 one of 1.5 seconds.
            state.set_link_delay(*delay < 0 ? std::nullopt : std::optional(std::chrono::milliseconds(*delay)));
        }
        res.set_content("ok\n", "text/plain");
    });

    // The pre-routing handler in main skips /control/ paths, so reading the log adds nothing to
    // it.
    server.Get("/control/log", [&state](const httplib::Request&, httplib::Response& res) {
        std::ostringstream out;
        for (const auto& line : state.log()) out << line << '\n';
        res.set_content(out.str(), "text/plain");
    });

    server.Get("/control/agents", [&state](const httplib::Request&, httplib::Response& res) {
        std::ostringstream out;
        for (const auto& line : state.agents()) out << line << '\n';
        res.set_content(out.str(), "text/plain");
    });

    // One link secret or token a line.
    server.Get("/control/secrets", [&state](const httplib::Request&, httplib::Response& res) {
        std::ostringstream out;
        for (const auto& secret : state.secrets()) out << secret << '\n';
        res.set_content(out.str(), "text/plain");
    });
}

}  // namespace devservice
