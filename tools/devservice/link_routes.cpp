/*
 * Serves the two steps of linking: a POST that issues a code with its secret, and a GET that the
 * client polls with both until a token comes back. Each handler lets a pending fault answer first,
 * then turns what ServiceState returns into JSON; the linking rules themselves live in the state.
 */
#include <nlohmann/json.hpp>

#include "routes.hpp"

namespace devservice {

void add_link_routes(httplib::Server& server, ServiceState& state) {
    server.Post(API_PREFIX + "/link/start", [&state](const httplib::Request& req, httplib::Response& res) {
        if (auto fault = state.take_fault("start"); fault && answer_with_fault(*fault, req, res)) return;
        const auto issued = state.start_link(std::nullopt);
        send_json(
            res, 200,
            nlohmann::ordered_json{{"code", issued.code}, {"secret", issued.secret}, {"expires_in", issued.expires_in}}
                .dump());
    });

    server.Get(API_PREFIX + "/link/status", [&state](const httplib::Request& req, httplib::Response& res) {
        // These two modes are specific to this route, so answer_with_fault declines them and they
        // are handled here. They reply before the code and secret are looked at, so even a request
        // without a code gets them.
        if (auto fault = state.take_fault("status")) {
            if (answer_with_fault(*fault, req, res)) return;
            if (fault->mode == "expired") return send_json(res, 200, R"({"status":"expired","error":"expired"})");
            if (fault->mode == "linked-no-token") return send_json(res, 200, R"({"status":"linked","token":null})");
        }
        if (!req.has_param("code")) return send_json(res, 400, R"({"error":"missing code"})");
        const auto reply =
            state.link_status(req.get_param_value("code"), req.get_header_value("X-Overlay-Link-Secret"));
        using Answer = ServiceState::LinkAnswer;
        // Expiry is a normal outcome and goes out as 200 with a status, while an unknown code or
        // bad secret is an HTTP error. There is no default case, so a new LinkAnswer value needs
        // its own case to set a response.
        switch (reply.answer) {
            case Answer::unknown: return send_json(res, 404, R"({"error":"unknown code"})");
            case Answer::bad_secret: return send_json(res, 403, R"({"error":"bad secret"})");
            case Answer::expired: return send_json(res, 200, R"({"status":"expired","error":"expired"})");
            case Answer::pending:
                return send_json(res, 200,
                                 nlohmann::ordered_json{{"status", "pending"}, {"expires_in", reply.secs_left}}.dump());
            case Answer::linked:
                return send_json(res, 200, nlohmann::ordered_json{{"status", "linked"}, {"token", reply.token}}.dump());
        }
    });
}

}  // namespace devservice
