#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "routes.hpp"

namespace devservice {
namespace {

// Bounds, so a misbehaviour always ends by itself.
constexpr std::uint64_t ENDLESS_LIMIT = 64u * 1024 * 1024;
constexpr int DRIP_BYTES = 64;
constexpr int MAX_HANG_MS = 60'000;

// Answers that wait are cut short when the server stops, so a stop never
// waits for a fault to run out.
struct Stopping {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
};
Stopping& stopping() {
    static Stopping s;
    return s;
}

// False when the server began to stop during the wait.
bool wait_unless_stopping(std::chrono::milliseconds d) {
    Stopping& s = stopping();
    std::unique_lock lock(s.mutex);
    return !s.changed.wait_for(lock, d, [&] { return s.stopping; });
}

int port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// The socket of the request's connection. httplib does not hand it to
// handlers, but the two ports name it; it stays open while the handler runs.
int connection_socket(const httplib::Request& req) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t local_len = sizeof local;
        socklen_t peer_len = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
            continue;
        }
        if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) return fd;
    }
    return -1;
}

bool peer_gone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

void release_waiting_answers() {
    Stopping& s = stopping();
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.changed.notify_all();
}

std::optional<long long> number_param(const httplib::Request& req, const char* name) {
    if (!req.has_param(name)) return std::nullopt;
    const std::string text = req.get_param_value(name);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void bad_request(httplib::Response& res, const std::string& why) {
    res.status = 400;
    res.set_content(why + "\n", "text/plain");
}

void send_json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
}

bool answer_with_fault(const Fault& fault, const httplib::Request& req, httplib::Response& res) {
    if (fault.mode == "status") {
        res.status = fault.status;
        if (!fault.bytes) {
            res.set_content(fault.body, "text/plain");
            return true;
        }
        // A page of `bytes` bytes with its length announced, made as it goes.
        res.set_content_provider(*fault.bytes, "text/html",
                                 [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                     static const std::string chunk(64 * 1024, 'e');
                                     return sink.write(chunk.data(), std::min(length, chunk.size()));
                                 });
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
        const std::uint64_t limit = fault.bytes.value_or(ENDLESS_LIMIT);
        auto sent = std::make_shared<std::uint64_t>(0);
        res.set_chunked_content_provider("application/json", [sent, limit](std::size_t, httplib::DataSink& sink) {
            static const std::string chunk(64 * 1024, ' ');
            if (*sent >= limit) {
                sink.done();
                return true;
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - *sent));
            *sent += n;
            // A client that hung up makes the write fail, which ends the answer.
            return sink.write(chunk.data(), n);
        });
        return true;
    }
    if (fault.mode == "drip") {
        res.status = 200;
        const int interval = std::clamp(fault.ms, 1, 5'000);
        auto sent = std::make_shared<int>(0);
        res.set_chunked_content_provider("application/json", [sent, interval](std::size_t, httplib::DataSink& sink) {
            if (*sent >= DRIP_BYTES || !wait_unless_stopping(std::chrono::milliseconds(interval))) {
                sink.done();
                return true;
            }
            ++*sent;
            return sink.write(" ", 1);
        });
        return true;
    }
    if (fault.mode == "hang") {
        wait_unless_stopping(std::chrono::milliseconds(std::clamp(fault.ms, 0, MAX_HANG_MS)));
        send_json(res, 504, R"({"error":"timed out"})");
        return true;
    }
    if (fault.mode == "silent") {
        // Not a byte back until the client gives up, the server stops or
        // `ms` (at most MAX_HANG_MS) has passed; whatever is sent after that
        // reaches nobody who is still waiting for it.
        const int limit = fault.ms > 0 ? std::min(fault.ms, MAX_HANG_MS) : MAX_HANG_MS;
        const int fd = connection_socket(req);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
        while (std::chrono::steady_clock::now() < end && !(fd >= 0 && peer_gone(fd)) &&
               wait_unless_stopping(std::chrono::milliseconds(50))) {}
        send_json(res, 504, R"({"error":"timed out"})");
        return true;
    }
    return false;
}

}  // namespace devservice
