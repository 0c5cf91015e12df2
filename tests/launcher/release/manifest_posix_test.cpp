#include <gtest/gtest.h>

#include "launcher/release/manifest.hpp"

namespace tarv::launcher {
namespace {

TEST(ArtifactLocation, FilePathsFollowPosixRules) {
    EXPECT_EQ(resolve_artifact_location("/srv/rel/stable.json", "files/o"), "/srv/rel/files/o");
    EXPECT_EQ(resolve_artifact_location("/srv/rel/stable.json", "/opt/o"), "/opt/o");
    EXPECT_EQ(resolve_artifact_location("rel/stable.json", "o"), "rel/o");
    // No folder part: the current folder, written as nothing.
    EXPECT_EQ(resolve_artifact_location("stable.json", "o"), "o");
    // No parent at all.
    EXPECT_EQ(resolve_artifact_location("", "o"), "./o");
    EXPECT_EQ(resolve_artifact_location("/", "o"), "./o");
}

}  // namespace
}  // namespace tarv::launcher
