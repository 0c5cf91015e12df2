#include "overlay/service/link_worker.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "overlay/service/credential_store.hpp"
#include "overlay/service/wire.hpp"

namespace tarv {
namespace {

using Clock = std::chrono::steady_clock;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// CR, LF and NUL would end or split the header line.
bool sendable_in_header(std::string_view token) {
    return token.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

http::Request request(std::string method, std::string url) {
    http::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    return r;
}

class Worker {
public:
    Worker(SharedLink& link, const LinkWorkerConfig& config, std::stop_token stop)
        : link_(link), config_(config), stop_(std::move(stop)), base_(service_base(config.feed_url)) {}

    void run() {
        std::optional<std::string> token =
            config_.env_token ? config_.env_token : load_stored_token(config_.folders, config_.feed_url);
        if (config_.mock) {
            publish_mock();
            return;
        }
        // A token that the link just gave and that no feed has accepted yet.
        bool fresh = false;
        while (!stop_.stop_requested()) {
            if (!token) {
                token = link_overlay();
                if (!token) return;  // stopped
                fresh = true;
            }
            FeedPoll polled = poll_feed(*token);
            switch (polled.outcome) {
                case FeedPoll::Outcome::token_refused:
                    // Link anew, without a Problem: at once for a token that
                    // once worked, after the link delay for one the link just
                    // gave, so a service that refuses what it hands out is not
                    // asked in a loop.
                    forget_stored_auth(config_.folders);
                    token.reset();
                    if (fresh && !pause(LINK_RETRY_DELAY)) return;
                    continue;
                case FeedPoll::Outcome::failed: set(link_state::Problem{std::move(polled.problem)}); break;
                case FeedPoll::Outcome::fed:
                    fresh = false;
                    publish(std::move(polled.feed), link_state::Live{});
                    break;
            }
            if (!pause(POLL_INTERVAL)) return;
        }
    }

private:
    // One poll of the feed with the token.
    struct FeedPoll {
        enum class Outcome { fed, failed, token_refused };
        Outcome outcome;
        Feed feed;            // when fed
        std::string problem;  // when failed: the line the player sees
    };

    FeedPoll poll_feed(const std::string& token) {
        using enum FeedPoll::Outcome;
        // A token that cannot travel in a header is as good as refused.
        if (!sendable_in_header(token)) return {token_refused, {}, {}};
        http::Request poll = request("GET", config_.feed_url);
        poll.headers = {{"Authorization", "Bearer " + token}};
        auto reply = config_.fetch(poll);
        if (!reply && reply.error().status == 401L) return {token_refused, {}, {}};
        if (!reply) return {failed, {}, std::move(reply.error().text)};
        auto feed = read_feed(*reply);
        if (!feed) return {failed, {}, fmt::format("bad feed response: {}", feed.error())};
        return {fed, std::move(*feed), {}};
    }

    void set(LinkState state) {
        if (config_.observe) {
            LinkState seen = state;
            link_.set_state(std::move(state));
            config_.observe(seen);
        } else {
            link_.set_state(std::move(state));
        }
    }

    void publish(Feed feed, LinkState state) {
        LinkState seen = state;
        link_.publish(std::move(feed), std::move(state));
        if (config_.observe) config_.observe(seen);
    }

    void publish_mock() {
        if (auto sample = read_feed(SAMPLE_FEED)) {
            publish(std::move(*sample), link_state::Mock{});
        } else {
            set(link_state::Problem{fmt::format("bad feed response: {}", sample.error())});
        }
    }

    // False once the worker is asked to stop.
    bool pause(Clock::duration d) {
        if (stop_.stop_requested()) return false;
        config_.sleep(d);
        return !stop_.stop_requested();
    }

    // Runs until the player has typed a code; gives the token, or nothing when
    // stopped.
    std::optional<std::string> link_overlay() {
        while (!stop_.stop_requested()) {
            set(link_state::Connecting{});
            auto started = config_.fetch(request("POST", base_ + "/link/start"));
            if (!started) {
                set(link_state::Problem{std::move(started.error().text)});
                if (!pause(LINK_RETRY_DELAY)) return std::nullopt;
                continue;
            }
            auto pair = read_pair_start(*started);
            if (!pair) {
                set(link_state::Problem{fmt::format("bad pairing response: {}", pair.error())});
                if (!pause(LINK_RETRY_DELAY)) return std::nullopt;
                continue;
            }
            auto token = wait_for_link(*pair);
            if (token || stop_.stop_requested()) return token;
            // The code expired. A service whose codes expire at once must
            // not be asked for a new one in a loop.
            if (!pause(LINK_RETRY_DELAY)) return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<std::string> wait_for_link(const PairStart& pair) {
        const std::string command = "!overlay " + pair.code;
        const auto born = config_.now();
        while (!stop_.stop_requested()) {
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(config_.now() - born).count();
            const auto elapsed = static_cast<std::uint64_t>(std::max<decltype(age)>(age, 0));
            const std::uint64_t secs_left = pair.expires_in > elapsed ? pair.expires_in - elapsed : 0;
            set(link_state::Pairing{command, secs_left});
            if (pair.expires_in <= elapsed) return std::nullopt;

            http::Request ask = request("GET", base_ + "/link/status");
            ask.headers = {{"X-Overlay-Link-Secret", pair.secret}};
            ask.query = {{"code", pair.code}};
            auto reply = config_.fetch(ask);
            // A failed status poll keeps the code on screen and asks again:
            // the link is still pending on the service's side. The failure is
            // shown on the console, not over the code the player must type.
            if (!reply) {
                note_status_poll_failure(reply.error().text);
            } else if (auto status = read_pair_status(*reply); !status) {
                note_status_poll_failure(fmt::format("bad link status response: {}", status.error()));
            } else if (status->status == "linked" && status->token) {
                if (auto saved = save_stored_auth(config_.folders, config_.feed_url, *status->token); !saved) {
                    set(link_state::Problem{fmt::format("linked, but could not save token: {}", saved.error())});
                }
                return std::move(status->token);
            } else if (status->error == "expired") {
                return std::nullopt;
            }
            if (!pause(POLL_INTERVAL)) return std::nullopt;
        }
        return std::nullopt;
    }

    // One console line per different failure, not one every 2 s.
    void note_status_poll_failure(const std::string& text) {
        if (text == last_status_poll_failure_) return;
        last_status_poll_failure_ = text;
        fmt::print(stderr, "[link] status poll failed, asking again: {}\n", text_excerpt(text, ERROR_BODY_EXCERPT));
        std::fflush(stderr);  // the Windows C runtime holds a redirected stderr back
    }

    std::string last_status_poll_failure_;
    SharedLink& link_;
    const LinkWorkerConfig& config_;
    std::stop_token stop_;
    const std::string base_;
};

}  // namespace

std::string service_base(std::string_view feed_url) {
    if (feed_url.ends_with("/me")) feed_url.remove_suffix(3);
    return std::string(feed_url);
}

FetchResult fetch_text(const http::Request& request) {
    const bool plain = starts_with_ignoring_case(request.url, "http://");
    // The token and the link secret travel in headers: never in clear text
    // over the network.
    if (plain && !http::is_plain_http_to_localhost(request.url)) {
        return std::unexpected(FetchFailure{std::nullopt, "insecure service URLs are not allowed"});
    }
    http::Options options;
    options.total_timeout = REQUEST_TIMEOUT;
    options.redirects = http::Redirects::same_origin;
    options.max_redirects = 5;
    options.max_body_bytes = RESPONSE_BODY_LIMIT;
    options.allow_plain_http = plain;

    auto outcome = http::perform(request, options);
    if (!outcome) {
        const http::Failure& failure = outcome.error();
        // A refusal whose body could not be read still counts by its status;
        // the text says why the body is missing.
        if (failure.kind != http::FailureKind::before_head && failure.status && *failure.status >= 400) {
            return std::unexpected(
                FetchFailure{failure.status, fmt::format("HTTP {}: (body not read: {})", *failure.status,
                                                         text_excerpt(failure.message, ERROR_BODY_EXCERPT))});
        }
        return std::unexpected(FetchFailure{std::nullopt, failure.message});
    }
    if (outcome->status >= 400) {
        return std::unexpected(
            FetchFailure{outcome->status,
                         fmt::format("HTTP {}: {}", outcome->status, text_excerpt(outcome->body, ERROR_BODY_EXCERPT))});
    }
    if (!is_valid_utf8(outcome->body)) {
        return std::unexpected(FetchFailure{std::nullopt, "response body is not valid UTF-8"});
    }
    return std::move(outcome->body);
}

LinkWorkerConfig production_link_worker_config(const LinkSettings& settings) {
    LinkWorkerConfig config;
    config.feed_url = settings.feed_url.value_or(std::string(DEFAULT_FEED_URL));
    config.env_token = settings.env_token;
    config.folders = settings.folders;
    config.mock = settings.mock;
    config.fetch = [](const http::Request& request) { return fetch_text(request); };
    config.now = [] { return Clock::now(); };
    config.sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); };
    return config;
}

void run_link_worker(SharedLink& link, const LinkWorkerConfig& config, std::stop_token stop) {
    Worker(link, config, std::move(stop)).run();
}

Status spawn_link_worker(SharedLinkHandle link, LinkSettings settings) {
    try {
        std::thread([link = std::move(link), settings = std::move(settings)] {
            const LinkWorkerConfig config = production_link_worker_config(settings);
            run_link_worker(*link, config);
        }).detach();
    } catch (const std::system_error& e) {
        return fail(fmt::format("failed to spawn thread: {}", e.what()));
    }
    return {};
}

}  // namespace tarv
