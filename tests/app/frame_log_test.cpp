#include <gtest/gtest.h>

#include <string>

#include "overlay/app/frame_log.hpp"

namespace {

namespace link_state = tarv::link_state;

// What the frame log says of each state: never a link code, and a message
// on one bounded line.
TEST(FrameLog, StateLinesNameTheStateAndKeepProblemsOnOneShortLine) {
    using tarv::frame_log_state_line;
    EXPECT_EQ(frame_log_state_line(link_state::Connecting{}), "state Connecting");
    EXPECT_EQ(frame_log_state_line(link_state::Pairing{"!overlay K7QX", 90}), "state Pairing");
    EXPECT_EQ(frame_log_state_line(link_state::Live{}), "state Live");
    EXPECT_EQ(frame_log_state_line(link_state::Problem{"HTTP 502:\r\nBad\tGateway"}),
              "state Problem: HTTP 502:  Bad Gateway");
    const std::string line = frame_log_state_line(link_state::Problem{std::string(1u << 20, 'e')});
    EXPECT_EQ(line, "state Problem: " + std::string(tarv::FRAME_LOG_MESSAGE_LIMIT, 'e') + "\xE2\x80\xA6");
}

}  // namespace
