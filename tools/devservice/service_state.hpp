#pragma once
// Everything the stand-in service remembers, behind one mutex: issued link
// codes, valid tokens, the faults a test asked for, and a log of requests.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace devservice {

using Clock = std::chrono::steady_clock;

struct LinkCode {
    std::string secret;
    std::uint64_t expires_in = 0;
    Clock::time_point created;
    bool typed = false;  // the player typed "!overlay {code}"
    bool forced_expired = false;
    std::optional<std::string> token;  // issued on the first "linked" answer
};

// A test-requested misbehaviour of one route ("start", "status", "feed").
// `remaining` < 0 keeps it until cleared.
struct Fault {
    std::string mode;  // see faults.cpp
    int status = 500;
    std::string body;
    int ms = 0;
    int remaining = -1;
    // Length of an "endless" body; absent: the default bound.
    std::optional<std::uint64_t> bytes;
};

// The faults asked for, by route; each is used up after `remaining` answers
// (negative: never). Not locked: its owner holds its own lock.
class FaultTable {
public:
    // No fault (or mode "none") clears the route.
    void set(const std::string& route, std::optional<Fault> fault);
    std::optional<Fault> take(const std::string& route);
    void clear() { faults_.clear(); }

private:
    std::map<std::string, Fault> faults_;
};

struct Settings {
    std::uint64_t expires_in = 300;
    // After this long a code counts as typed; absent: only the chat call links.
    std::optional<std::chrono::milliseconds> link_delay;
};

class ServiceState {
public:
    explicit ServiceState(Settings settings);

    // Link codes.
    struct Issued {
        std::string code;
        std::string secret;
        std::uint64_t expires_in;
    };
    Issued start_link(std::optional<std::uint64_t> expires_in);
    enum class LinkAnswer { unknown, bad_secret, expired, pending, linked };
    struct StatusReply {
        LinkAnswer answer = LinkAnswer::unknown;
        std::uint64_t secs_left = 0;
        std::string token;
    };
    StatusReply link_status(const std::string& code, const std::string& secret);
    bool type_in_chat(const std::string& code);
    void expire_all_codes();

    // Tokens.
    bool token_valid(const std::string& token) const;
    void add_token(const std::string& token);
    void revoke_tokens();

    // Faults: the one to apply to this request, if any.
    void set_fault(const std::string& route, Fault fault);
    std::optional<Fault> take_fault(const std::string& route);

    void set_expires_in(std::uint64_t seconds);
    void set_link_delay(std::optional<std::chrono::milliseconds> delay);

    // Every link secret and token handed out or added, so a test can look
    // for them where they must not appear.
    std::vector<std::string> secrets() const;

    // "METHOD TARGET" of every request outside /control.
    void record(const std::string& line);
    std::vector<std::string> log() const;
    // "TARGET AGENT": the User-Agent each of those requests sent.
    void record_agent(const std::string& line);
    std::vector<std::string> agents() const;

    void reset();

    Clock::time_point started() const { return started_; }

private:
    std::string random_text(std::size_t length, const char* alphabet);

    mutable std::mutex mutex_;
    const Settings initial_;
    Settings settings_;
    std::map<std::string, LinkCode> codes_;
    std::set<std::string> tokens_;
    FaultTable faults_;
    std::vector<std::string> log_;
    std::vector<std::string> agents_;
    std::mt19937_64 random_;
    const Clock::time_point started_ = Clock::now();
};

}  // namespace devservice
