#pragma once
// The one record shared by the link worker and the frame loop. Writers lock
// only to replace `state`, or `feed` and `state` together; readers lock only
// to copy, so a copy is always a consistent pair.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "overlay/service/wire.hpp"

namespace tarv {

namespace link_state {
struct Connecting {
    bool operator==(const Connecting&) const = default;
};
struct Pairing {
    std::string command;  // "!overlay {code}"
    std::uint64_t secs_left = 0;
    bool operator==(const Pairing&) const = default;
};
struct Live {
    bool operator==(const Live&) const = default;
};
struct Mock {
    bool operator==(const Mock&) const = default;
};
struct Problem {
    std::string message;
    bool operator==(const Problem&) const = default;
};
}  // namespace link_state

using LinkState =
    std::variant<link_state::Connecting, link_state::Pairing, link_state::Live, link_state::Mock, link_state::Problem>;

// A frame-local deep copy of the shared record.
struct LinkSnapshot {
    std::optional<Feed> feed;
    LinkState state;
};

class SharedLink {
public:
    LinkSnapshot snapshot() const {
        std::lock_guard lock(mutex_);
        return LinkSnapshot{feed_, state_};
    }
    void set_state(LinkState state) {
        std::lock_guard lock(mutex_);
        state_ = std::move(state);
    }
    void publish(Feed feed, LinkState state) {
        std::lock_guard lock(mutex_);
        feed_ = std::move(feed);
        state_ = std::move(state);
    }

private:
    mutable std::mutex mutex_;
    std::optional<Feed> feed_;
    LinkState state_ = link_state::Connecting{};
};

using SharedLinkHandle = std::shared_ptr<SharedLink>;

}  // namespace tarv
