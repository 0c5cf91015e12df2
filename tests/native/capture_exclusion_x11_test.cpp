#include "overlay/native/capture_exclusion.hpp"

#include <gtest/gtest.h>

namespace tarv {
namespace {

// No X11 protocol lets a client keep its window out of another client's
// capture, so the answer is the same one line before and after a window.
TEST(CaptureExclusion, X11SaysItHasNoSuchThing) {
    const std::string line =
        "X11 lets no program keep its window out of other programs' screen captures (in OBS, capture the game's "
        "window instead of the screen)";
    EXPECT_EQ(capture_exclusion_available(), Status(fail(line)));
    EXPECT_EQ(exclude_from_capture(NativeWindow{0x400001, nullptr}), Status(fail(line)));
}

}  // namespace
}  // namespace tarv
