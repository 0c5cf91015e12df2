#pragma once
// Tests that need an X display (and the tools that drive it) skip without
// one, in the same words everywhere.

namespace tarv::test {

// A usable X display in $DISPLAY, with xdotool, xdpyinfo and ImageMagick's
// import. Xvfb now and then refuses a connection, so this asks more than once.
bool display_available();

}  // namespace tarv::test

#define TARV_REQUIRE_DISPLAY() \
    if (!::tarv::test::display_available()) GTEST_SKIP() << "no X display with xdotool and ImageMagick"
