/*
 * Exercises the version code from three sides: ordering, writing a parsed version back as text,
 * and the exact error for each kind of malformed input. The ordering and round-trip tests parse
 * through one helper that reports a failure and carries on, while the message table calls the
 * parser directly because there failure is the expected result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/release/semver.hpp"

namespace tarv::launcher {
namespace {

// On a parse failure this records the error and returns a default Version, so the calling test
// continues with a value that may cause further failures.
Version must_parse(const std::string& text) {
    auto v = parse_version(text);
    // error() may be called only when there is no value, hence the conditional.
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
    return v.value_or(Version{});
}

// The list must stay in strictly ascending order, as an entry's position is its expected rank. For
// instance, beta.2 comes before beta.11 because numeric identifiers compare by value, and +1
// before +01 because equal values fall back to length.
TEST(Semver, PrecedenceChain) {
    // Semantic Versioning's own example order, then build metadata as the
    // last tie-break: none lowest, all-digit by value then length and below
    // any other identifier, more identifiers win.
    const std::vector<std::string> ascending = {
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.0+1",
        "1.0.0+01",
        "1.0.0+2",
        "1.0.0+10",
        "1.0.0+a",
        "1.0.0+a.1",
        "1.0.0+b",
        "1.0.1",
        "1.1.0",
        "2.0.0",
        "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        const Version a = must_parse(ascending[i]);
        // Equality is checked only against itself: no two entries may tie.
        EXPECT_TRUE(compare_versions(a, a) == 0) << ascending[i];
        // Compares every later entry, not just the neighbour, and in both directions, so an
        // ordering that is not transitive or not symmetric shows up.
        for (std::size_t j = i + 1; j < ascending.size(); ++j) {
            const Version b = must_parse(ascending[j]);
            EXPECT_TRUE(compare_versions(a, b) < 0) << ascending[i] << " < " << ascending[j];
            EXPECT_TRUE(compare_versions(b, a) > 0) << ascending[j] << " > " << ascending[i];
        }
    }
}

TEST(Semver, CanonicalTextRoundTrips) {
    // Leading zeros survive where they are legal: `0a` is not all digits, and build metadata such
    // as `007` may keep them.
    for (const char* text : {"0.0.0", "1.2.3-rc.1", "2.0.0+7", "1.2.3-0a.x-y.--+007.b", "18446744073709551615.1.2"}) {
        EXPECT_EQ(canonical_text(must_parse(text)), text);
    }
}

// The whole run of leading `v` goes, even if nothing remains. A capital V stays, and the parser
// then rejects it, as the message table shows.
TEST(Semver, StripsOnlyLowerCaseV) {
    EXPECT_EQ(strip_version_prefix("v1.4.0"), "1.4.0");
    EXPECT_EQ(strip_version_prefix("vv1.4.0"), "1.4.0");
    EXPECT_EQ(strip_version_prefix("V1.4.0"), "V1.4.0");
    EXPECT_EQ(strip_version_prefix("vvv"), "");
}

// Messages are compared in full, so rewording one in the parser means changing its row. The number
// 18446744073709551616 is one past the largest 64-bit value.
TEST(Semver, ParserMessages) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "empty string, expected a semver version"},
        {"1", "unexpected end of input while parsing major version number"},
        {"1.2", "unexpected end of input while parsing minor version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a.+b", "empty identifier segment in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3+a.", "empty identifier segment in build metadata"},
        {"1.2.3++", "empty identifier segment in build metadata"},
        {"V1.4.0", "unexpected character 'V' while parsing major version number"},
        {" 1.2.3", "unexpected character ' ' while parsing major version number"},
        {"1.x.0", "unexpected character 'x' while parsing minor version number"},
        {"1,2,3", "unexpected character ',' after major version number"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {"1.2.3\n", "unexpected character '\\n' after patch version number"},
        {"1.2.3\xC3\xA9", "unexpected character '\xC3\xA9' after patch version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.00.3", "invalid leading zero in minor version number"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
        {"1.2.99999999999999999999", "value of patch version number exceeds u64::MAX"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3-+b", "empty identifier segment in pre-release identifier"},
        {"1.2.3+a..b", "empty identifier segment in build metadata"},
        {"1.2.3-a_b", "unexpected character in pre-release identifier"},
        {"1.2.3-\xC3\xA9", "unexpected character in pre-release identifier"},
        {"1.2.3+a+b", "unexpected character in build metadata"},
    };
    for (const auto& c : cases) {
        const auto v = parse_version(c.text);
        // Has to end the test here, because the next line reads error(), which is valid only after
        // a failed parse.
        ASSERT_FALSE(v.has_value()) << '"' << c.text << "\" parsed";
        EXPECT_EQ(v.error(), c.message) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace tarv::launcher
