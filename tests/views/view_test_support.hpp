/*
 * Gives the view tests their feeds, read through the real parser, and readable colours in failure
 * messages.
 */
#pragma once

#include <ostream>

#include <gtest/gtest.h>

#include "overlay/service/wire.hpp"
#include "overlay/views/colors.hpp"

namespace tarv {

// GoogleTest finds this by its name and argument type. The casts print channels as numbers instead
// of characters.
inline void PrintTo(const Rgba& c, std::ostream* os) {
    *os << "RGBA(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

inline Feed sample_feed() {
    auto feed = read_feed(SAMPLE_FEED);
    // The streamed error is evaluated only when the check fails, so only when there is one.
    EXPECT_TRUE(feed) << feed.error();
    return feed.value_or(Feed{});
}

// What the views take for an optional feed.
inline const Feed* feed_or_null(const std::optional<Feed>& feed) { return feed ? &*feed : nullptr; }

inline Feed must_read_feed(std::string_view text) {
    auto feed = read_feed(text);
    EXPECT_TRUE(feed) << text << ": " << feed.error();
    return feed.value_or(Feed{});
}

}  // namespace tarv
