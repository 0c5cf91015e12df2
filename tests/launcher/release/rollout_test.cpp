/*
 * Feeds one install's situation through the rollout choice and then the release decision, and
 * compares the combined result as one line of text. The bucket function is tested apart from that:
 * against one fixed digest, then over many generated ids for even shares and for a fresh draw with
 * each version. The tables and loops depend on buckets running from 0 to 99, with a share of N
 * taking those below N.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <random>
#include <string>

#include "launcher/release/decision.hpp"
#include "launcher/release/rollout.hpp"

namespace tarv::launcher {
namespace {

// The text must be a valid version: the parse result is dereferenced without a check.
Version v(std::string_view text) { return *parse_version(text); }

// The digest only has the length of a SHA-256 in hex; no artifact is fetched or hashed here.
Release release(std::string_view version) {
    ReleaseManifest manifest;
    manifest.schema = 1;
    manifest.version = std::string(version);
    manifest.artifact_url = fmt::format("{}/tarv-overlay-poc", version);
    manifest.sha256 = std::string(64, 'a');
    return Release{std::move(manifest), v(version)};
}

// What the install ends with: the choice, then the decision over the
// release it chose, as one line with the log's note.
std::string outcome(std::string_view full, std::optional<StagedOffer> staged, std::optional<std::uint32_t> bucket,
                    std::string_view installed) {
    // The staged offer is read only when the choice took it, so rows without one never dereference
    // an empty optional.
    const auto choice = choose_rollout(v(full), staged, bucket, v(installed));
    const auto decision = decide_release(release(choice.staged ? canonical_text(staged->version) : std::string(full)),
                                         "/r/stable.json", v(installed), {});
    // A decision of some other kind leaves the line without "install" or "current", so the row
    // fails in the comparison.
    std::string line;
    if (const auto* go = std::get_if<GoAhead>(&decision)) line = "install " + canonical_text(go->release);
    if (const auto* current = std::get_if<AlreadyCurrent>(&decision)) line = "current " + current->version;
    if (!choice.note.empty()) line += "; " + choice.note;
    return line;
}

TEST(Rollout, ChoiceTable) {
    // At 10 %, buckets 0 to 9 are inside: bucket 9 gets 1.2.0, bucket 10 stays on the full
    // release.
    const StagedOffer at10{v("1.2.0"), 10};
    const StagedOffer halted{v("1.2.0"), 0};
    const StagedOffer everyone{v("1.2.0"), 100};
    // Starts with "; " because outcome() joins the note to the decision that way.
    const std::string not_yet = "; 1.2.0 not yet offered to this install (staged at 10 %)";
    const struct {
        const char* name;
        std::optional<StagedOffer> staged;
        std::optional<std::uint32_t> bucket;
        const char* installed;
        const char* full;
        std::string expected;
    } cases[] = {
        {"inside the share", at10, 9, "1.1.0", "1.1.0", "install 1.2.0"},
        {"first bucket outside", at10, 10, "1.1.0", "1.1.0", "current 1.1.0" + not_yet},
        {"outside, full release newer", at10, 99, "1.0.0", "1.1.0", "install 1.1.0" + not_yet},
        {"inside, from an older build", at10, 0, "1.0.0", "1.1.0", "install 1.2.0"},
        {"no id kept", at10, std::nullopt, "1.1.0", "1.1.0", "current 1.1.0" + not_yet},
        {"halted, bucket 0", halted, 0, "1.1.0", "1.1.0",
         "current 1.1.0; 1.2.0 not yet offered to this install (staged at 0 %)"},
        // The floor keeps an install that took a halted release on it.
        {"halted, already on it", halted, 50, "1.2.0", "1.1.0", "current 1.2.0"},
        {"at 100 %, last bucket", everyone, 99, "1.1.0", "1.1.0", "install 1.2.0"},
        // A critical fix goes out as a full release: no staging.
        {"critical (full only)", std::nullopt, 99, "1.1.0", "1.2.1", "install 1.2.1"},
        {"full release overtook the staged one", at10, 50, "1.1.0", "1.2.1", "install 1.2.1"},
        {"staged equals full", at10, 50, "1.1.0", "1.2.0", "install 1.2.0"},
        {"already above both", at10, 3, "1.3.0", "1.1.0", "current 1.3.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.full, c.staged, c.bucket, c.installed), c.expected) << c.name;
    }
}

// The function the buckets are drawn with, fixed: a change would move every
// install to another bucket in the middle of a rollout.
TEST(Rollout, BucketIsTheDigestOfIdAndCanonicalVersion) {
    // SHA-256("00000000000000000000000000000000:1.2.0") starts 0xa2c750e41f5357ed.
    const std::string id(32, '0');
    // The digest's first eight bytes, taken as a big-endian number, leave 37 modulo 100.
    EXPECT_EQ(rollout_bucket(id, v("1.2.0")), 0xa2c750e41f5357edULL % 100);
}

TEST(Rollout, BucketsOfRandomIdsFillEachShare) {
    // A fixed seed repeats the same draws, so a failure can be reproduced.
    std::mt19937_64 random(20270103);
    constexpr int IDS = 100'000;
    std::array<int, ROLLOUT_BUCKETS> counts{};
    const auto version = v("1.2.0");
    for (int i = 0; i < IDS; ++i) {
        const std::string id = fmt::format("{:016x}{:016x}", random(), random());
        const auto bucket = rollout_bucket(id, version);
        // Must stop the test, since the bucket indexes the array on the next line.
        ASSERT_LT(bucket, ROLLOUT_BUCKETS);
        ++counts[bucket];
    }
    for (const std::uint32_t share : {1u, 5u, 10u, 25u, 50u, 90u}) {
        int inside = 0;
        for (std::uint32_t b = 0; b < share; ++b) inside += counts[b];
        // Within one percentage point: for 10 %, between 9,000 and 11,000 of the 100,000 ids.
        EXPECT_NEAR(100.0 * inside / IDS, share, 1.0) << share << " %";
    }
    // Another release draws each install again.
    std::mt19937_64 again(20270103);
    // The same seed gives the ids of the first loop again, now compared under two versions.
    int same = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = fmt::format("{:016x}{:016x}", again(), again());
        same += rollout_bucket(id, version) == rollout_bucket(id, v("1.3.0"));
    }
    // Independent draws agree about once in 100, so near 10 of 1000; a bucket that ignored the
    // version would agree 1000 times.
    EXPECT_LT(same, 50);
}

}  // namespace
}  // namespace tarv::launcher
