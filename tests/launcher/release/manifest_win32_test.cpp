/*
 * Joins an artifact name to the folder of a Windows manifest path, for drive and share paths.
 */
#include <gtest/gtest.h>

#include "launcher/release/manifest.hpp"

namespace tarv::launcher {
namespace {

TEST(ArtifactLocation, FilePathsFollowWindowsRules) {
    EXPECT_EQ(resolve_artifact_location("C:\\rel\\stable.json", "overlay.exe"), "C:\\rel\\overlay.exe");
    EXPECT_EQ(resolve_artifact_location("\\\\srv\\share\\rel\\stable.json", "o.exe"), "\\\\srv\\share\\rel\\o.exe");
    // With no folder before a separator, the result is relative.
    EXPECT_EQ(resolve_artifact_location("C:\\", "o.exe"), ".\\o.exe");
}

}  // namespace
}  // namespace tarv::launcher
