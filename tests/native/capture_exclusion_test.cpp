#include "overlay/native/capture_exclusion.hpp"

#include <gtest/gtest.h>

namespace tarv {
namespace {

// Before build 19041 the capture mark blacks the window out of every capture
// instead of leaving it out, so those builds are refused.
TEST(CaptureExclusion, AllowedFromWindows10Version2004On) {
    const struct {
        std::uint32_t build;
        const char* refusal;  // nothing: allowed
    } cases[] = {
        {0, "needs Windows 10 version 2004 (build 19041) or later; on build 0 it would black out the whole capture"},
        {9600,
         "needs Windows 10 version 2004 (build 19041) or later; on build 9600 it would black out the whole "
         "capture"},  // Windows 8.1
        {18363,
         "needs Windows 10 version 2004 (build 19041) or later; on build 18363 it would black out the whole "
         "capture"},  // 1909, the last before
        {19040,
         "needs Windows 10 version 2004 (build 19041) or later; on build 19040 it would black out the whole "
         "capture"},
        {19041, nullptr},
        {19045, nullptr},  // 22H2
        {22631, nullptr},  // Windows 11
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        const Status allowed = capture_exclusion_on_build(c.build);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(allowed.has_value()) << allowed.error();
        } else {
            ASSERT_FALSE(allowed.has_value());
            EXPECT_EQ(allowed.error(), c.refusal);
        }
    }
}

}  // namespace
}  // namespace tarv
