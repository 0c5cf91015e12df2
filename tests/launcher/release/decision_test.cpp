/*
 * Follows a manifest from its text to the decision whether to install it. read_release checks the
 * text against a platform, a time and a flag, and decide_release then weighs the release against
 * the installed version and the rules. Manifests are pasted together as JSON text, and a decision
 * is flattened into one line, so one string comparison covers its locations, routes and skipped
 * routes. The time is passed in as a constant, so the expiry cases do not age.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "launcher/release/decision.hpp"

namespace tarv::launcher {
namespace {

constexpr const char* MANIFEST_URL = "https://rel.example/releases/stable.json";
// The expiry rows are written around this second: a manifest that expires one second later is
// still read, one that expires at this very second is refused.
constexpr std::int64_t NOW = 1'797'206'400;  // 2026-12-14T00:00:00Z

// `extra` lands directly behind the digest and before the closing brace, so it must start with a
// comma unless it is empty. The doubled braces are fmt's way to print a single one.
std::string manifest(std::string_view version, std::string_view extra = "") {
    return fmt::format(R"({{"schema": 1, "version": "{}", "artifact_url": "files/o.exe", "sha256": "00"{}}})", version,
                       extra);
}

// A decision as one comparable line.
std::string summary(const UpdateDecision& d) {
    if (const auto* f = std::get_if<Failed>(&d)) return "failed: " + f->error;
    if (const auto* c = std::get_if<AlreadyCurrent>(&d)) return "current: " + c->version;
    // std::get throws when the variant holds something else, so a new kind of decision would fail
    // the test and not be printed as an install.
    const auto& go = std::get<GoAhead>(d);
    std::string line = fmt::format("install {} over {} from {}", canonical_text(go.release),
                                   canonical_text(go.installed), go.artifact_location);
    // The parts from here on appear only when they are set, and in this fixed order: downgrade,
    // compressed, patches, skipped routes. Expected texts have to follow it.
    if (go.downgrade_from) line += fmt::format("; downgrade from {}", canonical_text(*go.downgrade_from));
    if (go.compressed) line += fmt::format("; compressed {}", go.compressed->location);
    for (const auto& p : go.patches) line += fmt::format("; patch {} for {}", p.location, p.base_sha256);
    for (const auto& s : go.skipped) {
        line += fmt::format("; {} skipped: {}", s.route == RouteKind::patch ? "patch" : "compressed", s.reason);
    }
    return line;
}

// Two different letters, so that a patch line showing its own digest in place of its base's would
// not match.
const std::string DIGEST(64, 'a');
const std::string BASE(64, 'b');

// Builds one download entry. The object stays open after the digest so that a patch can add its
// `base_sha256` before the brace is put on.
std::string entry(std::string_view format, std::string_view url, bool patch) {
    std::string text = fmt::format(R"({{"format": "{}", "url": "{}", "size": 9, "sha256": "{}")", format, url, DIGEST);
    if (patch) text += fmt::format(R"(, "base_sha256": "{}")", BASE);
    return text + "}";
}

TEST(DecideRelease, Table) {
    const std::string from = " from https://rel.example/releases/files/o.exe";
    // Three patches with three outcomes: the first resolves, the second has a format that is
    // passed over without a word, and the third is reported as skipped because of its location.
    // The raw string keeps both backslashes, which JSON then decodes to one, giving C:\p\3.zst.
    const std::string local_patch =
        fmt::format(R"(, "patches": [{}, {}, {}])", entry("zstd-patch", "p/1.zst", true),
                    entry("zstd-patch-2", "p/2.zst", true), entry("zstd-patch", R"(C:\\p\\3.zst)", true));
    const struct {
        const char* name;
        std::string manifest;
        std::string installed;
        // The first flag lets an equal version be installed again but does not let an older one
        // in. The second lets an older one in, and the summary then names the version it replaces.
        DecisionRules rules;
        std::string expected;
    } cases[] = {
        {"newer", manifest("2.0.0"), "1.0.0", {}, "install 2.0.0 over 1.0.0" + from},
        {"equal", manifest("2.0.0"), "2.0.0", {}, "current: 2.0.0"},
        {"equal, forced", manifest("2.0.0"), "2.0.0", {true, false}, "install 2.0.0 over 2.0.0" + from},
        {"older", manifest("1.0.0"), "2.0.0", {}, "current: 2.0.0"},
        {"older, forced", manifest("1.0.0"), "2.0.0", {true, false}, "current: 2.0.0"},
        {"older, downgrade asked for",
         manifest("1.0.0"),
         "2.0.0",
         {false, true},
         "install 1.0.0 over 2.0.0" + from + "; downgrade from 2.0.0"},
        // An artifact location is only looked at when there is something to install.
        {"older, bad location",
         R"({"schema": 1, "version": "1.0.0", "artifact_url": "C:\\o.exe", "sha256": "00"})",
         "2.0.0",
         {},
         "current: 2.0.0"},
        {"newer, bad location",
         R"({"schema": 1, "version": "3.0.0", "artifact_url": "C:\\o.exe", "sha256": "00"})",
         "2.0.0",
         {},
         "failed: invalid artifact location: C:\\o.exe names a local file, which a manifest from the network may not"},
        {"known formats resolved, later ones left out",
         manifest("2.0.0", R"(, "compressed": )" + entry("zstd", "c/full.zst", false) + local_patch),
         "1.0.0",
         {},
         "install 2.0.0 over 1.0.0" + from + "; compressed https://rel.example/releases/c/full.zst; patch " +
             "https://rel.example/releases/p/1.zst for " + BASE +
             "; patch skipped: invalid location: C:\\p\\3.zst names a local file, which a manifest from the "
             "network may not"},
        {"compressed of a later format",
         manifest("2.0.0", R"(, "compressed": )" + entry("xz", "c/full.xz", false)),
         "1.0.0",
         {},
         "install 2.0.0 over 1.0.0" + from},
        {"compressed at a bad location",
         manifest("2.0.0", R"(, "compressed": )" + entry("zstd", R"(\\\\host\\share\\c.zst)", false)),
         "1.0.0",
         {},
         "install 2.0.0 over 1.0.0" + from +
             "; compressed skipped: invalid location: \\\\host\\share\\c.zst names a local file, which a manifest "
             "from the network may not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The manifests of this table name no platform, which is accepted only because the last
        // member is false; with true they would be refused before any decision.
        auto release = read_release(c.manifest, Binding{"linux-x86_64", NOW, false});
        ASSERT_TRUE(release.has_value()) << release.error();
        auto installed = parse_version(c.installed);
        ASSERT_TRUE(installed.has_value());
        // The release is moved into the call, so `release` must not be read after this.
        EXPECT_EQ(summary(decide_release(std::move(*release), MANIFEST_URL, *installed, c.rules)), c.expected);
    }
}

// With the last member of the binding true, a manifest without a platform is refused; with false
// it is read. An expiry that is present is checked in both cases, as the row for the year 9966
// shows with false.
TEST(ReadRelease, BindingIsWhatTheCallerGives) {
    // The far limit is 92 days after NOW: 2026-12-14 plus 92 days is 2027-03-16, which is still
    // read at midnight and refused one second later.
    const auto bound = [](std::string_view platform, std::string_view expires) {
        return manifest("2.0.0",
                        fmt::format(R"(, "platform": "{}", "channel": "stable", "expires": "{}")", platform, expires));
    };
    const struct {
        const char* name;
        std::string manifest;
        Binding binding;
        std::string error;  // empty: read
    } cases[] = {
        {"this platform", bound("windows-x86_64", "2026-12-14T00:00:01Z"), {"windows-x86_64", NOW, true}, ""},
        {"another platform",
         bound("linux-x86_64", "2026-12-14T00:00:01Z"),
         {"windows-x86_64", NOW, true},
         "release manifest is for platform linux-x86_64, not windows-x86_64"},
        {"expires at this second",
         bound("linux-x86_64", "2026-12-14T00:00:00Z"),
         {"linux-x86_64", NOW, true},
         "release manifest expired at 2026-12-14T00:00:00Z"},
        {"expires as far ahead as the release tool signs, with the margin",
         bound("linux-x86_64", "2027-03-16T00:00:00Z"),
         {"linux-x86_64", NOW, true},
         ""},
        {"expires a second further",
         bound("linux-x86_64", "2027-03-16T00:00:01Z"),
         {"linux-x86_64", NOW, true},
         "release manifest expires at 2027-03-16T00:00:01Z, more than 92 days ahead"},
        {"expires in 9966 (signed for ever)",
         bound("linux-x86_64", "9966-01-01T00:00:00Z"),
         {"linux-x86_64", NOW, false},
         "release manifest expires at 9966-01-01T00:00:00Z, more than 92 days ahead"},
        {"unbound, signatures checked",
         manifest("2.0.0"),
         {"linux-x86_64", NOW, true},
         "release manifest names no `platform`"},
        {"unbound, no signatures", manifest("2.0.0"), {"linux-x86_64", NOW, false}, ""},
        {"not a version",
         manifest("2.0"),
         {"linux-x86_64", NOW, false},
         "invalid release version: unexpected end of input while parsing minor version number"},
        {"schema 2",
         R"({"schema": 2, "version": "2.0.0", "artifact_url": "a", "sha256": "b"})",
         {"linux-x86_64", NOW, false},
         "unsupported release manifest schema 2"},
    };
    for (const auto& c : cases) {
        const auto got = read_release(c.manifest, c.binding);
        if (c.error.empty()) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
            // Rows that are expected to be read must carry version 2.0.0, since that is the only
            // version compared here.
            EXPECT_EQ(canonical_text(got->version), "2.0.0") << c.name;
        } else {
            ASSERT_FALSE(got.has_value()) << c.name;
            // The whole message is compared, so each error text in the table has to be complete.
            EXPECT_EQ(got.error(), c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace tarv::launcher
