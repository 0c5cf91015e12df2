/*
 * Tests the launcher's update from the choice of a manifest to the installed executable and the
 * text shown to the player. A Harness gives each case its own scratch folder, a fetcher that
 * answers from memory, fresh signing keys and a fixed clock, so nothing touches the network or the
 * real time. Most tests are tables: a row fills the fetcher's answers and the folder's files, runs
 * decide_update or run_update, and compares the outcome as text together with what was fetched or
 * left on disk. Answers, keys and options have to be set before the run, since the update reads
 * them as it goes.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "launcher/download/partial_download.hpp"
#include "launcher/download/fetch.hpp"
#include "launcher/install/install.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/release/channel.hpp"
#include "launcher/release/manifest.hpp"
#include "launcher/release/release_signature.hpp"
#include "launcher/download/sha256.hpp"
#include "launcher/update.hpp"
#include "launcher/update_progress.hpp"
#include "launcher/update_text.hpp"
#include "common/release_notes.hpp"
#include <zstd.h>

#include "signing_support.hpp"
#include "test_support.hpp"

namespace tarv::launcher {
namespace {

using testing::ScratchDir;

constexpr const char* MANIFEST_URL = "https://rel.example/api/overlay/releases/stable.json";
// The harness's clock, and an expiry three weeks after it.
constexpr std::int64_t NOW = 1'797'206'400;  // 2026-12-14T00:00:00Z
// 21 days of 86,400 seconds after NOW is 1'799'020'800, the number the UtcTime test expects for
// this same text.
const std::string EXPIRES = "2027-01-04T00:00:00Z";

// What binds a manifest to this launcher, as its tail.
std::string bound(std::string_view platform = release_platform(), std::string_view channel = "stable",
                  std::string_view expires = EXPIRES) {
    // The text begins with a comma because it is pasted after the last fixed field of a JSON
    // object; it cannot stand first in one.
    return fmt::format(R"(, "platform": "{}", "channel": "{}", "expires": "{}")", platform, channel, expires);
}

// The digest "00" matches no file, so these manifests suit tests that stop at the decision or at
// the signature. A test that downloads has to build its manifest with the real digest.
std::string manifest_json(const std::string& version, const std::string& extra = "") {
    return fmt::format(R"({{"schema": 1, "version": "{}", "artifact_url": "files/o.exe", "sha256": "00"{}{}}})",
                       version, bound(), extra);
}

// Serves fixed bytes per location and remembers every call, signatures
// included. A signature that is not given is made for the manifest beside it.
struct FakeFetch {
    // A location maps to a Result, so a row can serve a failure with its own text as well as
    // bytes. Tests fill the map with emplace, which keeps the first answer if the same location is
    // given twice.
    std::map<std::string, Result<std::string>> answers;
    // Location and byte limit of each call, in call order. The limit is kept so that tests can
    // check which cap the update asked for.
    std::vector<std::pair<std::string, std::uint64_t>> calls;
    // A new key pair for each FakeFetch, so a signature made in one harness does not verify in
    // another.
    testing::TestSigner signer = testing::TestSigner::fresh();

    // An answer given for the exact location wins, so a test can replace a signature with a bad
    // one. Failing that, a signature location is answered by signing the manifest it belongs to,
    // and whatever remains is a "not found" failure. The call is recorded first, so failed fetches
    // count too.
    Result<std::string> operator()(std::string_view location, std::uint64_t limit, std::chrono::milliseconds) {
        calls.emplace_back(std::string(location), limit);
        const auto it = answers.find(std::string(location));
        if (it != answers.end()) return it->second;
        if (location.ends_with(SIGNATURE_SUFFIX)) {
            // Cutting the suffix off gives the manifest's location, for example
            // ".../stable.json.minisig" back to ".../stable.json". This relies on the suffix being
            // at the very end, so it does not work for a location with a query.
            const auto signed_one =
                answers.find(std::string(location.substr(0, location.size() - SIGNATURE_SUFFIX.size())));
            // The second check skips a manifest whose answer is itself a failure: there are no
            // bytes to sign, and the signature is reported as not found.
            if (signed_one != answers.end() && signed_one->second) return signer.sign(*signed_one->second);
        }
        // Tests compare this text word for word, for example in the row where every route fails.
        return fail(fmt::format("read {}: not found", location));
    }

    // The calls without their limits, for tests that check the order of the fetches.
    std::vector<std::string> locations() const {
        std::vector<std::string> out;
        for (const auto& call : calls) out.push_back(call.first);
        return out;
    }
};

// Everything one case needs, built anew for each row so that files, recorded calls and keys do not
// carry over. The order of the members matters: keys is initialised from fetch and backup and has
// to come after both.
struct Harness {
    ScratchDir dir;
    FakeFetch fetch;
    // The manifest location as the environment variable would give it. Absent means the variable
    // is not set, which differs from set but empty.
    std::optional<std::string> variable;
    // The key in use and the offline backup.
    testing::TestSigner backup = testing::TestSigner::fresh();
    // Two accepted keys, so a manifest signed with either passes. Clearing the list makes a
    // launcher without keys, which does not ask for a signature.
    std::vector<std::string> keys{fetch.signer.public_key, backup.public_key};

    // Change variable and keys before calling this. The result refers to this harness's fetch, so
    // it must not be used after the harness is gone.
    UpdateEnvironment env() {
        // std::ref makes the environment call this very fetch object. With a copy, the calls would
        // be recorded in the copy and the tests would find an empty list here.
        UpdateEnvironment e{real_file_system(), std::ref(fetch), variable, keys};
        // The fixed time keeps the expiry rows from changing their result as real time passes.
        e.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(NOW)); };
        return e;
    }
};

// What a decision came to, as one comparable line.
std::string summary(const UpdateDecision& d) {
    // The alternatives are tried one by one; whatever is neither a failure nor current has to be
    // GoAhead, since std::get throws for any other alternative.
    if (const auto* f = std::get_if<Failed>(&d)) return "failed: " + f->error;
    if (const auto* c = std::get_if<AlreadyCurrent>(&d)) return "current: " + c->version;
    const auto& go = std::get<GoAhead>(d);
    // The version is printed in its canonical form, so a manifest that says "v1.4.0" or "vv1.4.0"
    // comes out as "install: 1.4.0 from ...".
    return fmt::format("install: {} from {}", canonical_text(go.release), go.artifact_location);
}

// An expected summary that ends in "…" need only begin the real one.
void expect_summary(const std::string& got, std::string_view expected, std::string_view name) {
    // The mark takes more than one byte in UTF-8, so its own size is cut off below rather than a
    // single character.
    constexpr std::string_view ELLIPSIS = "…";
    if (expected.ends_with(ELLIPSIS)) {
        // The prefix form is for messages whose tail comes from a parser or holds a random key or
        // a digest. The real text is printed on failure because EXPECT_TRUE would show just
        // "false".
        EXPECT_TRUE(got.starts_with(expected.substr(0, expected.size() - ELLIPSIS.size()))) << name << ": " << got;
    } else {
        EXPECT_EQ(got, expected) << name;
    }
}

// One table for how a manifest, the installed version and the force flag lead to a decision.
// Faults in the manifest or in the option end in a failure, while faults in the record on disk do
// not: the launcher then goes on as if there were no record.
TEST(UpdateDecision, Table) {
    const std::string go_from = "from https://rel.example/api/overlay/releases/files/o.exe";
    // With neither an option nor a usable record the installed version counts as 0.1.0: a manifest
    // for 0.1.0 is current and one for 0.1.1 is installed. Build numbers take part in the
    // comparison, so 1.2.3+2 replaces 1.2.3+1, and a release candidate ranks below its final
    // version.
    const struct {
        const char* name;
        std::string manifest;
        // The version given as an option. It goes before the record: with 1.3.0 here and 1.5.0 on
        // disk, release 1.4.0 is installed. Text that is no version is an error here.
        std::optional<std::string> current_version;
        // The bytes of VERSION_FILE, written as they stand so that broken JSON, a repeated key and
        // a file longer than MANIFEST_LIMIT can be tried. Absent means no file is written.
        std::optional<std::string> version_file;
        // Turns "equal" into an install, but leaves an older release refused.
        bool force;
        std::string expected;  // full line, or a prefix when it ends in "…"
    } cases[] = {
        {"schema 2",
         R"({"schema":2,"version":"1.0.0","artifact_url":"a","sha256":"b"})",
         "0.1.0",
         {},
         false,
         "failed: unsupported release manifest schema 2"},
        {"schema 1.0",
         R"({"schema":1.0,"version":"1.0.0","artifact_url":"a","sha256":"b"})",
         "0.1.0",
         {},
         false,
         "failed: invalid release manifest: …"},
        {"no sha256",
         R"({"schema":1,"version":"1.0.0","artifact_url":"a"})",
         "0.1.0",
         {},
         false,
         "failed: invalid release manifest: missing field `sha256` at line 1 column …"},
        {"one v", manifest_json("v1.4.0"), "1.3.0", {}, false, "install: 1.4.0 " + go_from},
        {"two v", manifest_json("vv1.4.0"), "1.3.0", {}, false, "install: 1.4.0 " + go_from},
        {"upper V",
         manifest_json("V1.4.0"),
         "1.3.0",
         {},
         false,
         "failed: invalid release version: unexpected character 'V' while parsing major version number"},
        {"equal", manifest_json("1.4.0"), "v1.4.0", {}, false, "current: 1.4.0"},
        {"equal forced", manifest_json("1.4.0"), "1.4.0", {}, true, "install: 1.4.0 " + go_from},
        // Reinstalling is not going back: a downgrade has a flag of its own.
        {"older forced", manifest_json("1.3.0"), "1.4.0", {}, true, "current: 1.4.0"},
        {"rc over older", manifest_json("1.4.0-rc.1"), "1.3.9", {}, false, "install: 1.4.0-rc.1 " + go_from},
        {"rc under final", manifest_json("1.4.0-rc.1"), "1.4.0", {}, false, "current: 1.4.0"},
        {"newer build", manifest_json("1.2.3+2"), "1.2.3+1", {}, false, "install: 1.2.3+2 " + go_from},
        {"same build", manifest_json("1.2.3+2"), "1.2.3+2", {}, false, "current: 1.2.3+2"},
        {"bad current",
         manifest_json("1.4.0"),
         "1.2",
         {},
         false,
         "failed: invalid installed version: unexpected end of input while parsing minor version number"},
        {"no record", manifest_json("0.1.0"), {}, {}, false, "current: 0.1.0"},
        {"no record, newer", manifest_json("0.1.1"), {}, {}, false, "install: 0.1.1 " + go_from},
        {"record", manifest_json("1.4.0"), {}, R"({"note": [1], "version": "v1.5.0"})", false, "current: 1.5.0"},
        {"option beats record", manifest_json("1.4.0"), "1.3.0", R"({"version": "1.5.0"})", false,
         "install: 1.4.0 " + go_from},
        {"damaged record", manifest_json("0.2.0"), {}, "{\"version\": ", false, "install: 0.2.0 " + go_from},
        {"record not a string", manifest_json("0.2.0"), {}, R"({"version": 3})", false, "install: 0.2.0 " + go_from},
        {"record twice",
         manifest_json("0.2.0"),
         {},
         R"({"version": "9.0.0", "version": "9.0.0"})",
         false,
         "install: 0.2.0 " + go_from},
        {"record past its limit",
         manifest_json("0.2.0"),
         {},
         R"({"version": "9.0.0", "pad": ")" + std::string(MANIFEST_LIMIT, ' ') + "\"}",
         false,
         "install: 0.2.0 " + go_from},
        // A record that is no version no longer freezes updates for good.
        {"record invalid", manifest_json("0.2.0"), {}, R"({"version": "abc"})", false, "install: 0.2.0 " + go_from},
    };
    for (const auto& c : cases) {
        Harness h;
        h.fetch.answers.emplace(MANIFEST_URL, c.manifest);
        // Has to be written before decide_update runs, which reads the record from the folder.
        if (c.version_file) testing::write_file(h.dir.path() / VERSION_FILE, *c.version_file);
        LauncherOptions options;
        options.manifest = MANIFEST_URL;
        options.current_version = c.current_version;
        options.force = c.force;
        const std::string got = summary(decide_update(options, h.dir.path(), h.env()));
        expect_summary(got, c.expected, c.name);
    }
}

// The option goes before the variable and the variable before the built-in address. Being set is
// what counts, not being non-empty.
TEST(UpdateDecision, ManifestLocationComesFromOptionThenVariableThenDefault) {
    const struct {
        std::optional<std::string> option;
        std::optional<std::string> variable;
        std::string used;
    } cases[] = {
        {"opt.json", "var.json", "opt.json"},
        {{}, "var.json", "var.json"},
        {{}, "", ""},  // set but empty is still used
        {{}, {}, default_manifest_url(release_platform(), RELEASE_CHANNEL)},
    };
    for (const auto& c : cases) {
        Harness h;
        h.variable = c.variable;
        // Serving a failure ends the decision right after the first fetch, so the list of calls
        // holds exactly the location that was chosen.
        h.fetch.answers.emplace(c.used, fail(fmt::format("read {}: gone", c.used)));
        LauncherOptions options;
        options.manifest = c.option;
        const auto d = decide_update(options, h.dir.path(), h.env());
        // ASSERT rather than EXPECT, because the next lines index the first call and must not run
        // on an empty list.
        ASSERT_EQ(h.fetch.calls.size(), 1u);
        EXPECT_EQ(h.fetch.calls[0].first, c.used);
        // The manifest is asked for with its own byte limit, so an endless answer cannot be read
        // in full.
        EXPECT_EQ(h.fetch.calls[0].second, MANIFEST_LIMIT);
        // The fetcher's text is passed on unchanged.
        EXPECT_EQ(summary(d), fmt::format("failed: read {}: gone", c.used));
    }
}

TEST(UpdateDecision, DefaultManifestIsInThisPlatformsFolder) {
    // The host serves each platform's releases from a folder of its own; a
    // launcher asking in the other's folder would be refused every release.
#ifdef _WIN32
    const std::string expected = TARV_SERVICE_ORIGIN "/api/overlay/releases/windows-x86_64/stable.json";
#else
    // Written out in full instead of being built with default_manifest_url, so that a change in
    // that function shows up here.
    const std::string expected = TARV_SERVICE_ORIGIN "/api/overlay/releases/linux-x86_64/stable.json";
#endif
    Harness h;
    // A failure is enough, since what matters is the location asked for and not the decision.
    h.fetch.answers.emplace(expected, fail("gone"));
    (void)decide_update(LauncherOptions{}, h.dir.path(), h.env());
    ASSERT_EQ(h.fetch.calls.size(), 1u);
    EXPECT_EQ(h.fetch.calls[0].first, expected);
    // The address depends on the arguments alone, so another platform's folder can be checked from
    // either build.
    EXPECT_EQ(default_manifest_url("linux-x86_64", "beta"),
              TARV_SERVICE_ORIGIN "/api/overlay/releases/linux-x86_64/beta.json");
}

// Follows a channel given as a flag through the whole decision: the address asked for, the channel
// the manifest must name, the user agent and the file that remembers the choice. The file is
// written in both rows, even where the manifest is then refused.
TEST(UpdateDecision, TheChosenChannelIsAskedForBoundAndNamed) {
    // The expected artifact location is made from this by dropping the last nine characters, the
    // length of "beta.json", which leaves the folder with its slash.
    const std::string beta_url = default_manifest_url(release_platform(), "beta");
    // The channel named inside the manifest is a parameter apart from the address it is served at,
    // so that a stable manifest can be served under the beta address.
    const auto manifest = [](std::string_view channel) {
        return fmt::format(R"({{"schema": 1, "version": "2.0.0-beta.1", "artifact_url": "o.exe", "sha256": "00"{}}})",
                           bound(release_platform(), channel));
    };
    const struct {
        const char* name;
        std::string served;
        std::string expected;
    } cases[] = {
        {"beta", manifest("beta"), "install: 2.0.0-beta.1 from " + beta_url.substr(0, beta_url.size() - 9) + "o.exe"},
        {"stable served as beta", manifest("stable"), "failed: release manifest is for channel stable, not beta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.fetch.answers.emplace(beta_url, c.served);
        std::vector<std::string> agents;
        // env() makes a new environment at each call, so it has to be held in a variable for the
        // changes below to reach decide_update.
        auto env = h.env();
        // The callback keeps a reference to agents, which is declared before env and so outlives
        // it.
        env.set_user_agent = [&agents](std::string text) { agents.push_back(std::move(text)); };
        env.channel_variable = "stable";  // the flag is over it
        LauncherOptions options;
        options.channel = "beta";
        // In the second row the signature is good, since the fetcher signs whatever is served; the
        // channel name alone causes the refusal.
        EXPECT_EQ(summary(decide_update(options, h.dir.path(), env)), c.expected);
        EXPECT_EQ(h.fetch.calls.at(0).first, beta_url);
        // Comparing the whole list also checks that the user agent is set exactly once, and with
        // the flag's channel rather than the variable's.
        EXPECT_EQ(agents, std::vector<std::string>{"TarvLauncher/0.1.0 (0.1.0; beta)"});
        // Kept for the starts without the flag.
        EXPECT_EQ(testing::read_file(h.dir.path() / CHANNEL_FILE), "beta");
    }
}

// The signature is checked before the manifest is parsed. The row with "{" shows it: the error is
// about the signature and not about the JSON.
TEST(UpdateDecision, NothingOfAnUnsignedManifestIsRead) {
    const std::string manifest = manifest_json("9.0.0");
    const auto other = testing::TestSigner::fresh();
    // The development key is not in the harness's list, so it is refused just as an unknown key
    // is.
    const auto dev = testing::TestSigner::development();
    // Spelled out rather than made with signature_location, so the address in the expected
    // messages does not depend on the function in use.
    const std::string signature_url = std::string(MANIFEST_URL) + ".minisig";
    const struct {
        const char* name;
        // There are three states: absent, a failed fetch, and bytes that may or may not be a
        // signature. The tests below tell them apart with the optional first and the Result
        // second.
        std::optional<Result<std::string>> signature;  // absent: signed by the harness's key
        std::string manifest;
        std::string expected;
    } cases[] = {
        {"signed", {}, manifest, "install: 9.0.0 from https://rel.example/api/overlay/releases/files/o.exe"},
        {"no signature", Result<std::string>(fail(fmt::format("download {0}: {0}: status code 404", signature_url))),
         manifest,
         fmt::format("failed: release manifest signature: download {0}: {0}: status code 404", signature_url)},
        {"backup key", Result<std::string>(std::string()), manifest,
         "install: 9.0.0 from https://rel.example/api/overlay/releases/files/o.exe"},
        {"unknown key", other.sign(manifest), manifest, "failed: release manifest signature: signed with key …"},
        {"development key", dev.sign(manifest), manifest, "failed: release manifest signature: signed with key …"},
        {"over other bytes",
         {},
         manifest + " ",
         "failed: release manifest signature: the signature does not match the manifest"},
        {"not a signature", std::string("<html>404</html>"), manifest,
         "failed: release manifest signature: not a minisign signature"},
        // An unsigned manifest is not even parsed.
        {"unsigned garbage", std::string("x"), "{", "failed: release manifest signature: not a minisign signature"},
    };
    for (const auto& c : cases) {
        Harness h;
        h.fetch.answers.emplace(MANIFEST_URL, c.manifest);
        // Without a key nothing is fetched beyond the manifest.
        if (c.signature && !*c.signature) {
            // This extra run happens just in the row whose signature cannot be fetched. Without
            // keys the same manifest is accepted, which shows that the failure comes from needing
            // a signature.
            h.keys.clear();
            LauncherOptions options;
            options.manifest = MANIFEST_URL;
            options.current_version = "1.0.0";
            EXPECT_EQ(summary(decide_update(options, h.dir.path(), h.env())),
                      "install: 9.0.0 from https://rel.example/api/overlay/releases/files/o.exe");
            // One location and no second: without keys the signature is not even asked for.
            EXPECT_EQ(h.fetch.locations(), std::vector<std::string>{MANIFEST_URL});
            h.fetch.calls.clear();
            // The keys have to come back before the run with keys below, or the row would pass as
            // keyless and miss its expected failure.
            h.keys = {h.fetch.signer.public_key, h.backup.public_key};
        }
        // This row is picked by name because each harness makes its own backup key, so the
        // signature cannot be prepared in the table. The view makes the comparison go by text and
        // not by pointer.
        if (std::string_view(c.name) == "backup key") {
            h.fetch.answers.emplace(signature_url, h.backup.sign(manifest));
        } else if (c.signature) {
            h.fetch.answers.emplace(signature_url, *c.signature);
        } else if (c.manifest != manifest) {
            // Signs the manifest without its added space and serves it beside the longer one. Left
            // alone, the fetcher would sign the served bytes and the row would verify.
            h.fetch.answers.emplace(signature_url, h.fetch.signer.sign(manifest));
        }
        LauncherOptions options;
        options.manifest = MANIFEST_URL;
        options.current_version = "1.0.0";
        const std::string got = summary(decide_update(options, h.dir.path(), h.env()));
        expect_summary(got, c.expected, c.name);
    }
}

// Wrong software, mix-and-match, fast-forward and freeze: a manifest is
// bound to a platform, a channel and a time. A launcher with keys needs all
// three; one without checks those given.
TEST(UpdateDecision, ManifestsAreBoundToPlatformChannelAndTime) {
    // The platform this build is not for, so the mismatch row works on both systems.
    const std::string other_platform = release_platform() == "linux-x86_64" ? "windows-x86_64" : "linux-x86_64";
    const std::string go = "install: 2.0.0 from https://rel.example/api/overlay/releases/files/o.exe";
    // The tail is the whole binding here, unlike in manifest_json, which adds one itself. An empty
    // tail gives a manifest bound to nothing.
    const auto manifest = [](const std::string& tail) {
        return fmt::format(R"({{"schema": 1, "version": "2.0.0", "artifact_url": "files/o.exe", "sha256": "00"{}}})",
                           tail);
    };
    // A manifest is good strictly before its expiry: NOW is 2026-12-14T00:00:00Z, and one that
    // expires at that very second has expired. An expiry with an offset is refused as invalid
    // rather than converted to UTC.
    const struct {
        const char* name;
        std::string manifest;
        std::string signed_expected;
        // Differs from the signed result just where a field is absent; a field that is given and
        // wrong is refused with or without keys.
        std::string keyless_expected;
    } cases[] = {
        {"bound", manifest(bound()), go, go},
        {"other platform", manifest(bound(other_platform)),
         fmt::format("failed: release manifest is for platform {}, not {}", other_platform, release_platform()),
         fmt::format("failed: release manifest is for platform {}, not {}", other_platform, release_platform())},
        {"other channel", manifest(bound(release_platform(), "test")),
         "failed: release manifest is for channel test, not stable",
         "failed: release manifest is for channel test, not stable"},
        {"expired", manifest(bound(release_platform(), "stable", "2026-12-13T23:59:59Z")),
         "failed: release manifest expired at 2026-12-13T23:59:59Z",
         "failed: release manifest expired at 2026-12-13T23:59:59Z"},
        {"expires now", manifest(bound(release_platform(), "stable", "2026-12-14T00:00:00Z")),
         "failed: release manifest expired at 2026-12-14T00:00:00Z",
         "failed: release manifest expired at 2026-12-14T00:00:00Z"},
        {"expiry with an offset", manifest(bound(release_platform(), "stable", "2027-01-04T00:00:00+01:00")),
         "failed: invalid release manifest: expires: 2027-01-04T00:00:00+01:00 is not an RFC 3339 time in UTC",
         "failed: invalid release manifest: expires: 2027-01-04T00:00:00+01:00 is not an RFC 3339 time in UTC"},
        {"unbound", manifest(""), "failed: release manifest names no `platform`", go},
        {"no channel", manifest(fmt::format(R"(, "platform": "{}", "expires": "{}")", release_platform(), EXPIRES)),
         "failed: release manifest names no `channel`", go},
        {"no expiry", manifest(fmt::format(R"(, "platform": "{}", "channel": "stable")", release_platform())),
         "failed: release manifest names no `expires`", go},
    };
    for (const auto& c : cases) {
        // Each row runs twice on a fresh harness, as clearing the keys would otherwise carry over
        // into the other run.
        for (const bool keyed : {true, false}) {
            Harness h;
            if (!keyed) h.keys.clear();
            h.fetch.answers.emplace(MANIFEST_URL, c.manifest);
            LauncherOptions options;
            options.manifest = MANIFEST_URL;
            options.current_version = "1.0.0";
            EXPECT_EQ(summary(decide_update(options, h.dir.path(), h.env())),
                      keyed ? c.signed_expected : c.keyless_expected)
                << c.name << (keyed ? ", with keys" : ", without keys");
        }
    }
}

// Rollback: the highest version installed or found installed is kept beside
// the record, so a lost or damaged record never lets an older signed
// manifest in; going back needs its own flag.
TEST(UpdateDecision, NoRollback) {
    const std::string go_from = " from https://rel.example/api/overlay/releases/files/o.exe";
    // Both the record and the floor file use this form, which lets one string stand for either and
    // lets the rows compare the files byte for byte.
    const std::string record_2 = "{\n  \"version\": \"2.0.0\"\n}";
    // The decision itself repairs the files, before any install. A record of 2.0.0 without a floor
    // writes the floor, and a floor of 2.0.0 with a lost or unreadable record writes the record
    // back. A readable record of 0.5.0 under that floor stays as it is, yet 2.0.0 is what the
    // release is compared with.
    const struct {
        const char* name;
        std::string release;
        std::optional<std::string> record;  // "version.json" before
        std::optional<std::string> floor;   // FLOOR_FILE before
        bool force = false;
        // The flag that lets an older release in. The decision leaves both files alone in that
        // row; lowering the floor belongs to the install.
        bool downgrade = false;
        std::string expected;
        // Since absent means unchanged, a row cannot say that a file is gone afterwards.
        std::optional<std::string> record_after = std::nullopt;  // absent: as before
        std::optional<std::string> floor_after = std::nullopt;   // absent: as before
    } cases[] = {
        {"older, with the record", "1.0.0", record_2, {}, false, false, "current: 2.0.0", {}, record_2},
        {"older, record lost", "1.0.0", {}, record_2, false, false, "current: 2.0.0", record_2},
        {"older, record damaged", "1.0.0", "{\"vers", record_2, false, false, "current: 2.0.0", record_2},
        {"older, record not a version", "1.0.0", R"({"version": "abc"})", record_2, false, false, "current: 2.0.0",
         record_2},
        {"older, record lower than the floor", "1.0.0", "{\n  \"version\": \"0.5.0\"\n}", record_2, false, false,
         "current: 2.0.0"},
        {"newer, record lost", "3.0.0", {}, record_2, false, false, "install: 3.0.0" + go_from, record_2},
        {"older, forced", "1.0.0", record_2, record_2, true, false, "current: 2.0.0"},
        {"older, downgrade asked for", "1.0.0", record_2, record_2, false, true, "install: 1.0.0" + go_from},
        {"fresh install", "1.0.0", {}, {}, false, false, "install: 1.0.0" + go_from},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.fetch.answers.emplace(MANIFEST_URL, manifest_json(c.release));
        // No current_version is set in this test, because that option would go before the record
        // and hide what is checked.
        if (c.record) testing::write_file(h.dir.path() / VERSION_FILE, *c.record);
        if (c.floor) testing::write_file(h.dir.path() / FLOOR_FILE, *c.floor);
        LauncherOptions options;
        options.manifest = MANIFEST_URL;
        options.force = c.force;
        options.allow_downgrade = c.downgrade;
        EXPECT_EQ(summary(decide_update(options, h.dir.path(), h.env())), c.expected);
        // The optionals are compared whole, so a file that should not exist has to be absent, not
        // merely empty. In the fresh install row both stay absent after the decision.
        EXPECT_EQ(testing::read_file(h.dir.path() / VERSION_FILE), c.record_after ? c.record_after : c.record);
        EXPECT_EQ(testing::read_file(h.dir.path() / FLOOR_FILE), c.floor_after ? c.floor_after : c.floor);
    }
}

// Three runs in one folder, each building on the files the last one left: refused, installed with
// the flag, and current without it.
TEST(RunUpdate, ADowngradeSaysSoAndLowersTheFloor) {
    // Eleven bytes, the number in the expected "full, 11 bytes".
    const std::string exe = "old overlay";
    Harness h;
    h.fetch.answers.emplace(MANIFEST_URL, fmt::format(R"({{"schema":1,"version":"1.0.0","artifact_url":"o.exe",)"
                                                      R"("sha256":"{}"{}}})",
                                                      *sha256_hex(exe), bound()));
    h.fetch.answers.emplace("https://rel.example/api/overlay/releases/o.exe", exe);
    // Just the record is written. The first run takes its floor from it, so the second starts with
    // both at 2.0.0.
    testing::write_file(h.dir.path() / VERSION_FILE, "{\n  \"version\": \"2.0.0\"\n}");
    LauncherOptions options;
    options.manifest = MANIFEST_URL;
    EXPECT_EQ(describe_outcome(run_update(options, h.dir.path(), h.env())), "already current (2.0.0)");
    options.allow_downgrade = true;
    EXPECT_EQ(describe_outcome(run_update(options, h.dir.path(), h.env())),
              "installed 1.0.0 (downgrade from 2.0.0; full, 11 bytes)");
    // Had the floor stayed at 2.0.0, the next start without the flag would again count 2.0.0 as
    // installed and report that, though 1.0.0 is on disk.
    EXPECT_EQ(testing::read_file(h.dir.path() / FLOOR_FILE), "{\n  \"version\": \"1.0.0\"\n}");
    options.allow_downgrade = false;
    // The false changes the wording and nothing else: it adds the note on signatures. The run
    // itself still has the harness's keys.
    EXPECT_EQ(describe_outcome(run_update(options, h.dir.path(), h.env()), false),
              "already current (1.0.0); manifest not signature-checked");
}

// Accepts one narrow form: full two-digit fields, a T and a Z in either case, and an optional
// fraction with at least one digit. Even +00:00 is refused, though it names the same instant as Z.
TEST(UtcTime, ReadsRfc3339InUtcOnly) {
    const struct {
        const char* text;
        // Absent means the text has to be refused. A fraction is dropped and not rounded:
        // 23:59:59.999 on 29 February 2024 gives 1'709'251'199, one second before 1 March.
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2027-01-04T00:00:00Z", 1'799'020'800},
        {"2024-02-29t23:59:59.999z", 1'709'251'199},
        {"2023-02-29T00:00:00Z", {}},
        {"2027-01-04T00:00:00+00:00", {}},
        {"2027-01-04 00:00:00Z", {}},
        {"2027-01-04T24:00:00Z", {}},
        {"2027-1-04T00:00:00Z", {}},
        {"2027-01-04T00:00:00.Z", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const auto got = parse_utc_time(c.text);
        if (c.seconds) {
            // A refused text shows up as -1, which no row expects, so value() need not be called
            // on an empty result.
            EXPECT_EQ(got.value_or(-1), *c.seconds) << c.text;
        } else {
            EXPECT_FALSE(got.has_value()) << c.text;
        }
    }
}

// A minisign file carries two signatures, one over the message and one that also covers the
// trusted comment. Changing one part at a time shows that each fault gets its own message.
TEST(ReleaseSignature, TamperingIsNamed) {
    const auto signer = testing::TestSigner::fresh();
    const auto key = parse_release_key(signer.public_key);
    // The streamed text is evaluated just when the assertion fails, so error() is not called on a
    // good key.
    ASSERT_TRUE(key.has_value()) << key.error();
    const std::string message = manifest_json("2.0.0");
    // The trusted comment is given explicitly because its text is searched for and changed below.
    const std::string good = signer.sign(message, "timestamp:1 file:stable.json");
    // The untouched signature has to verify first, or the refusals below would prove nothing.
    ASSERT_TRUE(verify_release_signature(message, good, *key));

    std::string comment_changed = good;
    // "timestamp:1" is 11 characters long and its replacement is as long. The signature over the
    // manifest still holds, so the comment's own signature is what fails.
    comment_changed.replace(comment_changed.find("timestamp:1"), 11, "timestamp:2");
    std::string crlf = good;
    // Inserting "\r" moves the newline from at to at + 1, so the search goes on from at + 2.
    // Starting at at + 1 would find the same newline again and never end.
    for (auto at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    // The shortened signature is cut with rfind because the first line of a minisign file begins
    // "untrusted comment:", which contains the same words; find would cut there instead.
    const struct {
        std::string message;
        std::string signature;
        std::string error;  // empty: verified
    } cases[] = {
        {message, crlf, ""},
        {message + "\n", good, "the signature does not match the manifest"},
        {message, comment_changed, "the trusted comment's signature does not match"},
        {message, good.substr(0, good.rfind("trusted comment:")), "not a minisign signature"},
        {message, "", "not a minisign signature"},
    };
    for (const auto& c : cases) {
        const auto got = verify_release_signature(c.message, c.signature, *key);
        if (c.error.empty()) {
            EXPECT_TRUE(got.has_value()) << got.error();
        } else {
            // Has to be an ASSERT, since error() on the next line must not be called on a success.
            ASSERT_FALSE(got.has_value()) << c.error;
            EXPECT_EQ(got.error(), c.error);
        }
    }
    EXPECT_FALSE(parse_release_key("RWQ").has_value());
    // The suffix goes at the end of the path and before the query, so the host still sees the
    // query intact. A Windows path has none and simply gets the suffix appended.
    EXPECT_EQ(signature_location("https://h/a/stable.json?c=1"), "https://h/a/stable.json.minisig?c=1");
    EXPECT_EQ(signature_location("C:\\rel\\stable.json"), "C:\\rel\\stable.json.minisig");
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A million bytes are exactly 15,625 blocks of 64, so this covers many rounds and padding that
    // falls in a block of its own.
    EXPECT_EQ(sha256_hex(std::string(1'000'000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The first argument is the computed digest and the second the manifest's text, which may be in
// capitals and have white space around it, Unicode spaces included.
TEST(Sha256, ManifestDigestMatchesAfterTrimmingAndIgnoringCase) {
    const std::string hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = hex;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char may hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(digests_match(hex, upper));
    EXPECT_TRUE(digests_match(hex, " " + hex + "\n"));
    EXPECT_TRUE(digests_match(hex, "\t\xE3\x80\x80" + hex + "\xC2\xA0\r\n"));  // ideographic space, NBSP
    EXPECT_FALSE(digests_match(hex, ""));
    // One digit short: a matching beginning is not enough.
    EXPECT_FALSE(digests_match(hex, hex.substr(0, 63)));
    // White space is removed at the ends and not within, so a digest broken in two is refused.
    EXPECT_FALSE(digests_match(hex, hex.substr(0, 32) + " " + hex.substr(32)));
    EXPECT_FALSE(digests_match(hex, hex + "0"));
    EXPECT_FALSE(digests_match(hex, "\xE2\x80\x8B" + hex));  // zero-width space is not white space
}

// A download of the wrong size or digest must leave no trace, so each row starts with an empty
// folder and expects it empty again.
TEST(RunUpdate, VerificationFailuresWriteNothing) {
    // Eleven bytes. A declared size of 12 therefore ends one byte short, and a size of 0 is passed
    // by the first byte.
    const std::string exe = "new overlay";
    const std::string digest = *sha256_hex(exe);
    const struct {
        // Each row supplies its own digest, as the manifest below has none. The space before the
        // digest in the last row is gone from the expected message, which shows the trimmed text.
        std::string extra;  // manifest tail: size and sha256
        std::string error;
    } cases[] = {
        // The first byte past the size ends the download.
        {fmt::format(R"(, "sha256": "{}", "size": 0)", digest), "download size mismatch: expected 0, received more"},
        {fmt::format(R"(, "sha256": "{}", "size": 12)", digest), "download size mismatch: expected 12, received 11"},
        // Both digests, so a stale manifest and a damaged file read apart.
        {R"(, "sha256": "")", "download checksum did not match the release manifest: expected , received " + digest},
        {fmt::format(R"(, "sha256": " {}x")", digest),
         fmt::format("download checksum did not match the release manifest: expected {0}x, received {0}", digest)},
    };
    for (const auto& c : cases) {
        Harness h;
        h.fetch.answers.emplace(
            MANIFEST_URL,
            fmt::format(R"({{"schema":1,"version":"2.0.0","artifact_url":"o.exe"{}{}}})", bound(), c.extra));
        h.fetch.answers.emplace("https://rel.example/api/overlay/releases/o.exe", exe);
        LauncherOptions options;
        options.manifest = MANIFEST_URL;
        const auto outcome = run_update(options, h.dir.path(), h.env());
        EXPECT_EQ(describe_outcome(outcome), "update skipped: " + c.error);
        // Checks the whole folder, so a leftover record, floor or staging folder fails the row as
        // well as an executable would.
        EXPECT_TRUE(std::filesystem::is_empty(h.dir.path())) << c.error;
    }
}

// An exception from within the update becomes an ordinary failed outcome, so the caller of
// run_update needs no handler for it.
TEST(RunUpdate, AnExceptionEndsOnlyTheUpdate) {
    Harness h;
    // Built by hand because Harness::env passes the fake fetcher and this one has to throw. It
    // throws at the first fetch, which is the manifest's.
    UpdateEnvironment env{real_file_system(),
                          [](std::string_view, std::uint64_t, std::chrono::milliseconds) -> Result<std::string> {
                              throw std::bad_alloc();
                          },
                          std::nullopt,
                          {std::string(devservice::DEV_RELEASE_PUBLIC_KEY)}};
    LauncherOptions options;
    options.manifest = MANIFEST_URL;
    EXPECT_EQ(describe_outcome(run_update(options, h.dir.path(), env)),
              "update skipped: unexpected error: std::bad_alloc");
    EXPECT_TRUE(std::filesystem::is_empty(h.dir.path()));
}

// The manifest is written loosely on purpose: a leading v, spaces around the digest and a null
// size, which counts as no size given.
TEST(RunUpdate, InstallsAVerifiedRelease) {
    const std::string exe = "new overlay";
    Harness h;
    h.fetch.answers.emplace(
        MANIFEST_URL,
        fmt::format(R"({{"schema":1,"version":"v2.0.0+7","artifact_url":"o.exe","sha256":" {} ","size":null{}}})",
                    *sha256_hex(exe), bound()));
    h.fetch.answers.emplace("https://rel.example/api/overlay/releases/o.exe", exe);
    LauncherOptions options;
    options.manifest = MANIFEST_URL;
    const auto outcome = run_update(options, h.dir.path(), h.env());
    EXPECT_EQ(describe_outcome(outcome), "installed 2.0.0+7 (full, 11 bytes)");
    const std::string artifact = "https://rel.example/api/overlay/releases/o.exe";
    // The signature comes between the manifest and the artifact, so no executable is asked for
    // before the manifest is verified.
    EXPECT_EQ(h.fetch.locations(),
              (std::vector<std::string>{MANIFEST_URL, signature_location(MANIFEST_URL), artifact}));
    EXPECT_EQ(h.fetch.calls[1].second, SIGNATURE_LIMIT);
    // With no size in the manifest, the general artifact limit is the cap on the download.
    EXPECT_EQ(h.fetch.calls[2].second, ARTIFACT_LIMIT);
    EXPECT_EQ(testing::read_file(h.dir.path() / overlay_executable_name()), exe);
    // The record holds the canonical version without the v, and the digest of the installed bytes.
    EXPECT_EQ(testing::read_file(h.dir.path() / VERSION_FILE), testing::installed_record("2.0.0+7", exe));

    // The same release again is current now.
    EXPECT_EQ(describe_outcome(run_update(options, h.dir.path(), h.env())), "already current (2.0.0+7)");
}

// zstd frames as the release tool makes them (level 19, long matching, the
// content size in the header), against `base` for a patch. With
// `unknown_size` the frame leaves its size out and keeps the window it was
// given.
std::string zstd_frames(std::string_view data, std::string_view base = {}, int window_log = 27,
                        bool unknown_size = false) {
    // The deleter frees the context on each way out of the function.
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, window_log);
    // zstd keeps a reference to the prefix and does not copy it, so base has to stay alive until
    // the frame is finished. The decoder needs the same bytes to undo the patch.
    if (!base.empty()) ZSTD_CCtx_refPrefix(cctx.get(), base.data(), base.size());
    // ZSTD_compressBound gives the worst case for this size, so the output fits and the ending
    // call can finish the frame without a loop.
    std::string out(ZSTD_compressBound(data.size()) + 64, '\0');
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    ZSTD_inBuffer i{data.data(), data.size(), 0};
    // Ending in a second call keeps zstd from learning the size up front.
    if (unknown_size) {
        // Takes the input without ending the frame. When the first call is the ending one instead,
        // zstd knows the full size and writes it into the header.
        EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(cctx.get(), &o, &i, ZSTD_e_continue)));
    }
    // Zero means the frame is complete and flushed. An error code is a very large number in the
    // same type, so this one comparison catches both an error and an unfinished frame.
    const std::size_t left = ZSTD_compressStream2(cctx.get(), &o, &i, ZSTD_e_end);
    EXPECT_EQ(left, 0u) << ZSTD_getErrorName(left);
    out.resize(o.pos);
    return out;
}

// An executable-like file: repeated structure with noise, so patches and
// compression both have something to find.
std::string fake_build(std::uint32_t seed, std::size_t size) {
    // The same seed and size give the same bytes on each run, so the sizes and digests in the
    // tests are repeatable.
    std::string out;
    std::uint32_t x = seed;
    while (out.size() < size) {
        // The unsigned arithmetic wraps at 32 bits by definition, which keeps the sequence the
        // same on each platform.
        x = x * 1664525u + 1013904223u;
        out += fmt::format("fn_{:08x}(){{ return {}; }}\n", x >> 8, x % 977);
    }
    // The loop stops after the line that reaches size, so the last line is usually cut in the
    // middle.
    out.resize(size);
    return out;
}

// Each route of the update and each way it falls through: the cheapest route
// that works is taken, every one skipped is logged with why, and whatever
// came is the release's exact executable.
TEST(RunUpdate, RoutesFallThroughToTheNextCheapest) {
    // The two builds differ by a small change, so that a patch is far cheaper than a compressed
    // download. The seed is what sets this build apart from other_exe below, which has the same
    // form but other contents.
    const std::string old_exe = fake_build(1, 300'000);
    std::string new_exe = old_exe;
    // The replacement is also 40 bytes long, so all that follows it stays at its old position; the
    // 27 bytes added at the end then make the new build 300,027 bytes long.
    new_exe.replace(150'000, 40, "fn_changed(){ return 42; } // new code!!");
    new_exe += "a few more bytes at the end";
    const std::string other_exe = fake_build(2, 300'000);
    const std::string zst = zstd_frames(new_exe);
    const std::string patch = zstd_frames(new_exe, old_exe);
    // Makes the right output just when decoded against other_exe. One row describes it honestly,
    // another offers it as a patch for the old build.
    const std::string other_patch = zstd_frames(new_exe, other_exe);
    // A sound frame whose output is one byte too long; the next one is a byte too short. Their own
    // size and digest are right, so just the decoded output can give them away.
    const std::string longer = zstd_frames(new_exe + "x");
    const std::string shorter = zstd_frames(new_exe.substr(0, new_exe.size() - 1));
    // A window of 2 to the power 29 is 512 MiB. The size has to stay unknown, as zstd would
    // otherwise shrink the window to fit the small input and the decoder would have nothing to
    // refuse.
    const std::string wide = zstd_frames(new_exe, {}, 29, true);
    // The table rests on this: the patch is less than a twentieth of the compressed download. Were
    // they close, the order of the routes would prove little.
    ASSERT_LT(patch.size() * 20, zst.size());
    const auto sha = [](std::string_view bytes) { return *sha256_hex(bytes); };
    // Takes the bytes by value, so the original stays intact. XOR with 0x55 is certain to change
    // the byte. At position 0 it breaks the frame's magic number, in the middle it damages the
    // data.
    const auto flipped = [](std::string bytes, std::size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        return bytes;
    };
    const std::string base = "https://rel.example/api/overlay/releases/";

    // One compressed file or patch, as served and as the manifest describes it. Keeping the two
    // apart lets a row choose which check fails.
    struct Offer {
        // For a patch, empty means the host has no such file and the fetch fails.
        std::string served;                      // what the host sends
        // A truncated patch leaves this absent, so its size and digest fit the short bytes and
        // just the decoder can notice. A damaged one gives the intact bytes here, so what arrives
        // does not fit its description.
        std::optional<std::string> described{};  // what the manifest says it is; absent: `served`
        std::string format{};                    // empty: the known one
        std::string base_sha256{};               // patches; empty: the old build's
    };
    // Writes one manifest entry. Size and digest come from the described bytes, and the object
    // stays open until the last line so that a patch can add its base digest.
    const auto entry = [&](const Offer& o, std::string_view url, std::string_view known, bool is_patch) {
        const std::string& d = o.described ? *o.described : o.served;
        std::string text = fmt::format(R"({{"format": "{}", "url": "{}", "size": {}, "sha256": "{}")",
                                       o.format.empty() ? known : o.format, url, d.size(), sha(d));
        if (is_patch)
            text += fmt::format(R"(, "base_sha256": "{}")", o.base_sha256.empty() ? sha(old_exe) : o.base_sha256);
        return text + "}";
    };
    // The byte counts in the three outcome lines are what was downloaded, not the size of the
    // executable that results.
    const std::string patched = fmt::format("installed 2.0.0 (patch from 1.0.0, {} bytes)", patch.size());
    const std::string compressed = fmt::format("installed 2.0.0 (compressed, {} bytes)", zst.size());
    const std::string full = fmt::format("installed 2.0.0 (full, {} bytes)", new_exe.size());
    // An offer in an unknown format is passed over without a line, while a patch for another build
    // or a failed route leaves one. In the row with the wrong compressed digest the served frame
    // is sound and the manifest's description is not, and it is still refused.
    const struct {
        const char* name;
        std::vector<Offer> patches;
        std::optional<Offer> compressed;
        // The routes skipped, in the order they were tried, and then the outcome.
        std::vector<std::string> lines;  // a line ending in "…" need only begin the real one
        bool full_served = true;
    } cases[] = {
        {"patch", {{patch}}, Offer{zst}, {patched}},
        {"patch among others", {{other_patch, {}, "", sha(other_exe)}, {patch}}, Offer{zst}, {patched}},
        {"patch damaged", {{flipped(patch, patch.size() / 2), patch}}, Offer{zst}, {"patch skipped: …", compressed}},
        {"patch not a zstd frame",
         {{flipped(patch, 0), patch}},
         Offer{zst},
         {"patch skipped: damaged data: Unknown frame descriptor", compressed}},
        {"patch truncated",
         {{patch.substr(0, patch.size() - 8)}},
         Offer{zst},
         {"patch skipped: damaged data: the input ends inside a frame", compressed}},
        {"patch longer than its size",
         {{patch, patch.substr(0, patch.size() - 1)}},
         Offer{zst},
         {fmt::format("patch skipped: patch size mismatch: expected {}, received more", patch.size() - 1), compressed}},
        {"patch for another base",
         {{other_patch, {}, "", sha(other_exe)}},
         Offer{zst},
         {fmt::format("patch skipped: none is for the installed build ({})", sha(old_exe)), compressed}},
        // Decoded against the wrong build, the output is not the release.
        {"patch made from another base",
         {{other_patch}},
         Offer{zst},
         {"patch skipped: download checksum did not match the release manifest: …", compressed}},
        {"patch 404",
         {{"", std::string("gone")}},
         Offer{zst},
         {fmt::format("patch skipped: read {}2.0.0/p0.zst: not found", base), compressed}},
        {"patch of a later format", {{patch, {}, "zstd-patch-2"}}, Offer{zst}, {compressed}},
        {"compressed", {}, Offer{zst}, {compressed}},
        {"compressed damaged", {}, Offer{flipped(zst, zst.size() / 2), zst}, {"compressed download skipped: …", full}},
        {"compressed digest wrong",
         {},
         Offer{zst, flipped(zst, 0)},
         {"compressed download skipped: compressed download checksum did not match the release manifest: …", full}},
        {"compressed output longer than the release",
         {},
         Offer{longer},
         {fmt::format("compressed download skipped: output longer than {} bytes", new_exe.size()), full}},
        {"compressed output shorter than the release",
         {},
         Offer{shorter},
         {fmt::format("compressed download skipped: download size mismatch: expected {}, received {}", new_exe.size(),
                      new_exe.size() - 1),
          full}},
        {"compressed window past the limit",
         {},
         Offer{wide},
         {"compressed download skipped: damaged data: Frame requires too much memory for decoding", full}},
        {"compressed of a later format", {}, Offer{zst, {}, "xz"}, {full}},
        {"plain only", {}, {}, {full}},
        {"every route fails",
         {{flipped(patch, 0), patch}},
         Offer{flipped(zst, 0), zst},
         {"patch skipped: damaged data: Unknown frame descriptor",
          "compressed download skipped: damaged data: Unknown frame descriptor",
          fmt::format("update skipped: read {}files/o.exe: not found", base)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The patch base is identified by the digest of this file, as the record written below has
        // a version and no digest.
        testing::write_file(h.dir.path() / overlay_executable_name(), old_exe);
        testing::write_file(h.dir.path() / VERSION_FILE, "{\n  \"version\": \"1.0.0\"\n}");
        std::string extra;
        if (c.compressed) {
            extra += R"(, "compressed": )" + entry(*c.compressed, "2.0.0/full.zst", COMPRESSED_FORMAT, false);
            h.fetch.answers.emplace(base + "2.0.0/full.zst", c.compressed->served);
        }
        std::vector<std::string> entries;
        // The index becomes part of the address, so "patch among others" offers p0 for another
        // build and has to choose p1.
        for (std::size_t i = 0; i < c.patches.size(); ++i) {
            const auto url = fmt::format("2.0.0/p{}.zst", i);
            entries.push_back(entry(c.patches[i], url, PATCH_FORMAT, true));
            // Left out for the empty offer, so that the fetcher answers "not found" with the
            // address the row expects.
            if (!c.patches[i].served.empty()) h.fetch.answers.emplace(base + url, c.patches[i].served);
        }
        // Without patches the field is left out altogether, as in a manifest that offers none.
        if (!entries.empty()) extra += fmt::format(R"(, "patches": [{}])", fmt::join(entries, ", "));
        h.fetch.answers.emplace(MANIFEST_URL,
                                fmt::format(R"({{"schema":1,"version":"2.0.0","artifact_url":"files/o.exe",)"
                                            R"("sha256":"{}","size":{}{}{}}})",
                                            sha(new_exe), new_exe.size(), bound(), extra));
        // Left out in the last row, where even the full download has to fail.
        if (c.full_served) h.fetch.answers.emplace(base + "files/o.exe", new_exe);
        LauncherOptions options;
        options.manifest = MANIFEST_URL;

        const auto lines = describe_update(run_update(options, h.dir.path(), h.env()));
        // The counts have to agree before the loop below indexes both lists; the lines are joined
        // into the message to show what was logged.
        ASSERT_EQ(lines.size(), c.lines.size()) << fmt::format("{}", fmt::join(lines, "\n"));
        for (std::size_t i = 0; i < lines.size(); ++i) expect_summary(lines[i], c.lines[i], c.name);
        // The last line is the outcome, so it tells which executable must be on disk. A failed
        // update has to leave the old one byte for byte.
        const bool installed = c.lines.back().starts_with("installed");
        EXPECT_EQ(testing::read_file(h.dir.path() / overlay_executable_name()), installed ? new_exe : old_exe);
        // No route leaves a staged file behind, failed ones included.
        EXPECT_FALSE(std::filesystem::exists(h.dir.path() / STAGING_DIR / staged_executable_name("2.0.0")));
    }
}

// A keyless launcher marks the fall-through lines as it marks the outcome.
TEST(RunUpdate, SkippedRoutesCarryTheUnsignedNote) {
    // The outcomes are built by hand, so this tests the wording without a run. The list holds the
    // routes skipped before the final error, and each line gets the note, not just the last.
    Failed failed{"read x: not found", {"patch skipped: none is for the installed build (00)"}};
    EXPECT_EQ(
        describe_update(failed, false),
        (std::vector<std::string>{"patch skipped: none is for the installed build (00); " + std::string(UNSIGNED_NOTE),
                                  "update skipped: read x: not found; " + std::string(UNSIGNED_NOTE)}));
    // The version installed, 1.0.0, is lower than the one it replaces, 2.0.0, and that alone makes
    // the text say downgrade.
    Installed done{"1.0.0", "2.0.0", "compressed", 12, {}};
    EXPECT_EQ(describe_update(done),
              std::vector<std::string>{"installed 1.0.0 (downgrade from 2.0.0; compressed, 12 bytes)"});
}

// Watches an update as the window does (through UpdateProgress), writes down
// what it is told, and presses Skip at a chosen moment.
struct Watcher final : UpdateObserver {
    // The moments at which Skip is pressed: while data still arrives, when it has to work, and
    // after the install has begun, when it must be refused.
    enum class SkipAt { never, second_piece, installing };
    SkipAt skip_at = SkipAt::never;
    UpdateProgress progress;
    std::vector<std::string> events;
    // What request_skip answered; absent if Skip was not pressed.
    std::optional<bool> skip_taken;

    // Like the other callbacks, this tells progress first and writes the event down second, so a
    // skip pressed in the callback meets the state the window would have.
    void fetching(std::string_view version, std::string_view notes) override {
        progress.fetching(version, notes);
        events.push_back(fmt::format("fetching {} ({})", version, notes));
    }
    void download_started(std::optional<std::uint64_t> expected) override {
        progress.download_started(expected);
        // An unknown size is written as 0.
        events.push_back(fmt::format("download of {}", expected.value_or(0)));
    }
    void received(std::uint64_t bytes) override {
        progress.received(bytes);
        events.push_back(fmt::format("{} bytes", bytes));
        // The fourth event is the second piece: fetching, download started, 6 bytes, 12 bytes. The
        // event is added before the count is looked at, so the number includes it.
        if (skip_at == SkipAt::second_piece && events.size() == 4) skip_taken = progress.request_skip();
    }
    bool installing() override {
        // progress is asked before Skip is pressed below, which is why that skip comes too late
        // and is refused. A false result tells the update to stop.
        const bool go_on = progress.installing();
        events.push_back(go_on ? "installing" : "not installing");
        if (skip_at == SkipAt::installing) skip_taken = progress.request_skip();
        return go_on;
    }
    // The update asks this to learn of a skip; the answer comes from progress, where request_skip
    // recorded it.
    bool skipped() const override { return progress.skipped(); }
};

// The artifact in pieces of `piece` bytes, as a transfer brings it.
FetchIntoFunction in_pieces(const std::string& bytes, std::size_t piece) {
    // The bytes are captured by value, so the returned function does not depend on the caller's
    // string. piece has to be greater than zero or the loop would not advance.
    return [bytes, piece](std::string_view, std::uint64_t, std::chrono::milliseconds, const ChunkSink& sink,
                          const Resume* resume) -> Status {
        // A host that ignores Range: the whole file.
        if (resume && resume->check_head) {
            // The update decides from the status whether a resumed download can go on; 200 means
            // the host sends the file from its start. A refusal ends the transfer before the first
            // byte.
            if (auto head = resume->check_head(200, ""); !head) return head;
        }
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            // A failed sink ends the transfer at once, and that is how a skip stops it. substr
            // clips the last piece, so 17 bytes arrive as 6, 6 and 5.
            if (auto taken = sink(std::string_view(bytes).substr(at, piece)); !taken) return taken;
        }
        return {};
    };
}

// Checks the events in order, the answer to the skip, and the files left behind by each way the
// update can end.
TEST(RunUpdate, TheWatcherSeesEachStepAndTheSkipEndsTheUpdateBeforeTheRenames) {
    const std::string exe = "new overlay build";  // 17 bytes, in pieces of 6
    const std::string old_exe = "old overlay build";
    const struct {
        const char* name;
        Watcher::SkipAt skip_at;
        std::optional<bool> skip_taken;
        std::vector<std::string> events;
        std::string outcome;
    } cases[] = {
        {"no skip",
         Watcher::SkipAt::never,
         std::nullopt,
         {"fetching 2.0.0 (Faster map.\nFewer crashes.)", "download of 17", "6 bytes", "12 bytes", "17 bytes",
          "installing"},
         "installed 2.0.0 (full, 17 bytes)"},
        // The piece after the skip is not taken, and nothing is installed.
        {"skip during the download",
         Watcher::SkipAt::second_piece,
         true,
         {"fetching 2.0.0 (Faster map.\nFewer crashes.)", "download of 17", "6 bytes", "12 bytes"},
         "update skipped: skipped by the player"},
        // Once the renames have begun a skip is refused: no half install.
        {"skip once installing",
         Watcher::SkipAt::installing,
         false,
         {"fetching 2.0.0 (Faster map.\nFewer crashes.)", "download of 17", "6 bytes", "12 bytes", "17 bytes",
          "installing"},
         "installed 2.0.0 (full, 17 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        testing::write_file(h.dir.path() / overlay_executable_name(), old_exe);
        // The \n in the notes is a JSON escape inside a raw string; the parser turns it into the
        // real newline that the events and the notes file expect.
        h.fetch.answers.emplace(MANIFEST_URL,
                                fmt::format(R"({{"schema":1,"version":"2.0.0","artifact_url":"o.exe","sha256":"{}",)"
                                            R"("size":{},"notes":"Faster map.\nFewer crashes."{}}})",
                                            *sha256_hex(exe), exe.size(), bound()));
        Watcher watcher;
        watcher.skip_at = c.skip_at;
        auto env = h.env();
        // Replaces the transfer of the artifact alone; the manifest and its signature still come
        // from the harness's fetcher.
        env.fetch_into = in_pieces(exe, 6);
        // The environment holds a plain pointer, so the watcher has to live until run_update
        // returns.
        env.observer = &watcher;
        LauncherOptions options;
        options.manifest = MANIFEST_URL;
        const auto outcome = run_update(options, h.dir.path(), env);
        EXPECT_EQ(describe_outcome(outcome), c.outcome);
        EXPECT_EQ(watcher.events, c.events);
        EXPECT_EQ(watcher.skip_taken, c.skip_taken);
        const bool installed = std::holds_alternative<Installed>(outcome);
        EXPECT_EQ(testing::read_file(h.dir.path() / overlay_executable_name()), installed ? exe : old_exe);
        // What a skip cut short stays for the next start to take up.
        const auto kept = testing::read_file(h.dir.path() / STAGING_DIR / *partial_file_name(*sha256_hex(exe)));
        if (c.skip_at == Watcher::SkipAt::second_piece) {
            // Two pieces of six bytes were taken before the skip counted, and the third was
            // refused.
            EXPECT_EQ(kept, exe.substr(0, 12));
        } else {
            // After an install the partial file is gone from the staging folder.
            EXPECT_FALSE(kept.has_value());
        }
        // The note for the overlay's first start comes with the install only.
        const auto note = testing::read_file(h.dir.path() / RELEASE_NOTES_FILE);
        if (installed) {
            // The version stands on a line of its own, followed by the notes as the manifest gave
            // them.
            EXPECT_EQ(note, "2.0.0\nFaster map.\nFewer crashes.");
        } else {
            EXPECT_FALSE(note.has_value());
        }
    }
}

// The skip is already set when the update starts. The manifest and the artifact are both there to
// be fetched, so nothing but the skip can be what ends the run.
TEST(RunUpdate, ASkipWhileTheManifestIsFetchedEndsTheUpdateThere) {
    Harness h;
    Watcher watcher;
    const std::string exe = "new overlay";
    h.fetch.answers.emplace(MANIFEST_URL, fmt::format(R"({{"schema":1,"version":"2.0.0","artifact_url":"o.exe",)"
                                                      R"("sha256":"{}"{}}})",
                                                      *sha256_hex(exe), bound()));
    h.fetch.answers.emplace("https://rel.example/api/overlay/releases/o.exe", exe);
    auto env = h.env();
    env.observer = &watcher;
    // The fetch the fake does not cut short: the skip still counts before
    // anything is downloaded.
    ASSERT_TRUE(watcher.progress.request_skip());
    LauncherOptions options;
    options.manifest = MANIFEST_URL;
    EXPECT_EQ(describe_outcome(run_update(options, h.dir.path(), env)), "update skipped: skipped by the player");
    // Empty means that not even the start of the fetching was announced, so the window would not
    // name a version that is not coming.
    EXPECT_TRUE(watcher.events.empty());
    EXPECT_TRUE(std::filesystem::is_empty(h.dir.path()));
}

// Checks the four texts made from one snapshot of the progress. The snapshots are filled in by
// hand, so the rates do not depend on a real clock.
TEST(UpdateProgressText, SaysWhatIsFetchedHowFarAndHowFast) {
    using std::chrono::milliseconds;
    // The version is the same for all rows; a skip request is false unless the row asks for it.
    const auto snapshot = [](ProgressPhase phase, std::uint64_t bytes, std::optional<std::uint64_t> expected,
                             milliseconds elapsed, bool skip = false) {
        ProgressSnapshot p;
        p.phase = phase;
        p.version = "1.2.0";
        p.bytes = bytes;
        p.expected = expected;
        p.elapsed = elapsed;
        p.skip_requested = skip;
        return p;
    };
    // The rate is bytes over elapsed time: 3,000,000 bytes in 2 seconds is 1.5 MB/s, with a
    // megabyte of a million bytes. A skip changes the heading and the line, while the amount and
    // the bar go on showing what has arrived.
    const struct {
        ProgressSnapshot progress;
        std::string heading, amount, line;
        // Thousandths of the expected size, rounded down and held at 1000: 250,000 of 17,000,000
        // is 14.7 and gives 14. Absent where the size is unknown, as there is nothing to measure
        // against.
        std::optional<int> permille;
    } cases[] = {
        {snapshot(ProgressPhase::checking, 0, std::nullopt, milliseconds(0)), "Checking for updates…", "",
         "checking for updates", std::nullopt},
        // No rate from the first moments of a download.
        {snapshot(ProgressPhase::downloading, 250'000, 17'000'000, milliseconds(100)), "Getting version 1.2.0",
         "0.2 MB of 17.0 MB", "getting 1.2.0: 0.2 of 17.0 MB", 14},
        {snapshot(ProgressPhase::downloading, 4'200'000, 17'000'000, milliseconds(4000)), "Getting version 1.2.0",
         "4.2 MB of 17.0 MB, 1.1 MB/s", "getting 1.2.0: 4.2 of 17.0 MB, 1.1 MB/s", 247},
        {snapshot(ProgressPhase::downloading, 3'000'000, std::nullopt, milliseconds(2000)), "Getting version 1.2.0",
         "3.0 MB, 1.5 MB/s", "getting 1.2.0: 3.0 MB, 1.5 MB/s", std::nullopt},
        // More than announced (the transfer fails at the next byte): a full bar.
        {snapshot(ProgressPhase::downloading, 18'000'000, 17'000'000, milliseconds(1000)), "Getting version 1.2.0",
         "18.0 MB of 17.0 MB, 18.0 MB/s", "getting 1.2.0: 18.0 of 17.0 MB, 18.0 MB/s", 1000},
        {snapshot(ProgressPhase::installing, 17'000'000, 17'000'000, milliseconds(0)), "Installing version 1.2.0…", "",
         "installing 1.2.0", 1000},
        {snapshot(ProgressPhase::downloading, 1'000'000, 17'000'000, milliseconds(1000), true), "Skipping the update…",
         "1.0 MB of 17.0 MB, 1.0 MB/s", "skipping the update", 58},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(progress_heading(c.progress), c.heading);
        EXPECT_EQ(progress_amount(c.progress), c.amount);
        EXPECT_EQ(progress_line(c.progress), c.line);
        EXPECT_EQ(progress_permille(c.progress), c.permille);
    }
}

}  // namespace
}  // namespace tarv::launcher
