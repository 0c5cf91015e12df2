#pragma once
// The one record shared by the link worker and the frame loop. Writers lock
// only to replace `state`, or `feed` and `state` together; readers lock only
// to copy, so a copy is always a consistent pair. A published feed is never
// changed again, so every frame shares it instead of copying it: a feed can
// hold a hundred thousand party members.

#include <cstdint>
#include <memory>
#include <mutex>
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

// A frame-local copy of the shared record; `feed` is null until one arrives.
struct LinkSnapshot {
    std::shared_ptr<const Feed> feed;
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
        auto shared = std::make_shared<const Feed>(std::move(feed));
        std::lock_guard lock(mutex_);
        feed_ = std::move(shared);
        state_ = std::move(state);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Feed> feed_;
    LinkState state_ = link_state::Connecting{};
};

using SharedLinkHandle = std::shared_ptr<SharedLink>;

}  // namespace tarv
