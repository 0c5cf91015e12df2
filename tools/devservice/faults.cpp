#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "routes.hpp"

namespace devservice {
namespace {

// Bounds, so a misbehaving answer always ends by itself.
constexpr std::size_t ENDLESS_LIMIT = 64u * 1024 * 1024;
constexpr int DRIP_BYTES = 64;
constexpr int MAX_HANG_MS = 60'000;

}  // namespace

void send_json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
}

bool answer_with_fault(const Fault& fault, httplib::Response& res) {
    if (fault.mode == "status") {
        res.status = fault.status;
        res.set_content(fault.body, "text/plain");
        return true;
    }
    if (fault.mode == "garbage") {
        res.status = 200;
        res.set_content(fault.body.empty() ? "<html><body>Bad Gateway</body></html>" : fault.body, "text/html");
        return true;
    }
    if (fault.mode == "redirect") {
        res.set_redirect(fault.body, fault.status >= 300 && fault.status < 400 ? fault.status : 302);
        return true;
    }
    if (fault.mode == "endless") {
        res.status = fault.status == 500 ? 200 : fault.status;
        auto sent = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider("application/json", [sent](std::size_t, httplib::DataSink& sink) {
            static const std::string chunk(64 * 1024, ' ');
            if (*sent >= ENDLESS_LIMIT) {
                sink.done();
                return true;
            }
            *sent += chunk.size();
            return sink.write(chunk.data(), chunk.size());
        });
        return true;
    }
    if (fault.mode == "drip") {
        res.status = 200;
        const int interval = std::clamp(fault.ms, 1, 5'000);
        auto sent = std::make_shared<int>(0);
        res.set_chunked_content_provider("application/json", [sent, interval](std::size_t, httplib::DataSink& sink) {
            if (*sent >= DRIP_BYTES) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(interval));
            ++*sent;
            return sink.write(" ", 1);
        });
        return true;
    }
    if (fault.mode == "hang") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(fault.ms, 0, MAX_HANG_MS)));
        send_json(res, 504, R"({"error":"timed out"})");
        return true;
    }
    return false;
}

}  // namespace devservice
