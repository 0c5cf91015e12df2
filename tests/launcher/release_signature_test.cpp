// Signatures made by the real minisign tool are accepted, and the release
// host's signatures pass minisign's own check.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>

#include "launcher/release/release_signature.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/update.hpp"
#include "launcher/update_text.hpp"
#include "process_support.hpp"
#include "signing_support.hpp"
#include "test_support.hpp"

namespace tarv::launcher {
namespace {

using testing::ScratchDir;

// Each test looks for the tool at this fixed path first and skips itself when it is absent, so a
// machine without minisign reports skips rather than failures.
constexpr const char* MINISIGN = "/usr/bin/minisign";

// minisign with `args`, its standard input closed; the exit status.
int minisign(const std::vector<std::string>& args) {
    const auto done = testing::run_program(MINISIGN, args, {"PATH=/usr/bin:/bin"});
    // The tool's error text is at hand only here, so it is reported here. ADD_FAILURE does not end
    // the test; callers stop by asserting that the returned status is 0.
    if (done.status != 0) ADD_FAILURE() << "minisign " << fmt::format("{}", fmt::join(args, " ")) << ": " << done.err;
    return done.status;
}

TEST(MinisignTool, ItsSignaturesAreAccepted) {
    if (!std::filesystem::exists(MINISIGN)) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
    ScratchDir dir;
    const auto pub = dir.path() / "k.pub";
    const auto sec = dir.path() / "k.sec";
    const auto file = dir.path() / "stable.json";
    const std::string manifest = R"({"schema": 1, "version": "2.0.0", "artifact_url": "o", "sha256": "00"})";
    testing::write_file(file, manifest);
    // -W makes a key pair without a password. Otherwise the tool would ask for one, and its
    // standard input is closed.
    ASSERT_EQ(minisign({"-G", "-W", "-p", pub.string(), "-s", sec.string()}), 0);
    const auto key = parse_release_key(testing::read_file(pub).value_or(""));
    ASSERT_TRUE(key.has_value()) << key.error();

    // The default (prehashed) signature and the legacy one.
    for (const bool legacy : {false, true}) {
        // The tool writes the signature beside the file as stable.json.minisig, so the second pass
        // replaces the first one's signature. The text after -t becomes the trusted comment.
        std::vector<std::string> args{"-S", "-s", sec.string(), "-m", file.string(), "-t", "release 2.0.0"};
        // -l signs the manifest's bytes themselves instead of their hash, so the two passes reach
        // both forms the verifier has to accept.
        if (legacy) args.push_back("-l");
        ASSERT_EQ(minisign(args), 0);
        const auto signature = testing::read_file(dir.path() / "stable.json.minisig").value_or("");
        EXPECT_TRUE(verify_release_signature(manifest, signature, *key)) << (legacy ? "legacy" : "prehashed");
        // A space at the end leaves the JSON's meaning alone but changes its bytes, and the
        // signature covers the bytes.
        const auto tampered = verify_release_signature(manifest + " ", signature, *key);
        ASSERT_FALSE(tampered.has_value());
        EXPECT_EQ(tampered.error(), "the signature does not match the manifest");
    }
}

// The update decision over a manifest file and its signature, both made with
// the tool, then changed the way an attacker or a broken mirror would.
TEST(MinisignTool, UpdateDecisionAcceptsOnlyTheKeysIntactSignature) {
    if (!std::filesystem::exists(MINISIGN)) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
    // The keys live in a folder of their own because they serve all the cases, while each case
    // signs in a fresh folder.
    ScratchDir keys;
    ASSERT_EQ(minisign({"-G", "-W", "-p", (keys.path() / "release.pub").string(), "-s",
                        (keys.path() / "release.key").string()}),
              0);
    ASSERT_EQ(
        minisign({"-G", "-W", "-p", (keys.path() / "other.pub").string(), "-s", (keys.path() / "other.key").string()}),
        0);
    // Only this public key is handed to the launcher. What other.key signs is therefore well
    // formed but comes from a key that is not in the list.
    const std::string release_key = testing::read_file(keys.path() / "release.pub").value_or("");
    // Doubled braces come out of fmt::format as single ones. The platform and expiry are filled in
    // at run time so that the intact manifest is not turned down for either before its artifact is
    // read.
    const std::string manifest = fmt::format(
        R"({{"schema": 1, "version": "2.0.0", "artifact_url": "o.exe", "sha256": "00", "platform": "{}",
            "channel": "stable", "expires": "{}"}})",
        release_platform(), testing::expires_in_a_week());
    const std::string skipped = "update skipped: release manifest signature: ";

    // In the trusted comment case, the leading newline keeps find from matching inside "untrusted
    // comment: " on the first line. The searched text is 18 characters long, so the replacement
    // starts at "release 2.0.0" and makes it "changed 2.0.0". The manifest's own signature still
    // holds there, and only the one over the comment fails.
    const struct {
        const char* name;
        const char* key;  // the key file that signs
        // Applied to the manifest's and the signature's texts after signing.
        std::function<void(std::string& manifest, std::string& signature, bool& keep_signature)> change;
        std::string error;  // empty: go ahead; "{sig}" is the signature's path
    } cases[] = {
        {"intact", "release.key", [](std::string&, std::string&, bool&) {}, ""},
        {"manifest changed", "release.key",
         [](std::string& m, std::string&, bool&) { m.replace(m.find("2.0.0"), 5, "9.0.0"); },
         "the signature does not match the manifest"},
        {"trusted comment changed", "release.key",
         [](std::string&, std::string& s, bool&) { s.replace(s.find("\ntrusted comment: ") + 18, 7, "changed"); },
         "the trusted comment's signature does not match"},
        {"other key", "other.key", [](std::string&, std::string&, bool&) {}, "signed with key "},
        {"signature missing", "release.key", [](std::string&, std::string&, bool& keep) { keep = false; },
         "read {sig}: "},
        {"signature cut short", "release.key", [](std::string&, std::string& s, bool&) { s.resize(s.size() / 2); },
         "not a minisign signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto file = dir.path() / "stable.json";
        const auto sig = dir.path() / "stable.json.minisig";
        testing::write_file(file, manifest);
        // Signing comes before the change, so the signature always belongs to the manifest as
        // first written.
        ASSERT_EQ(minisign({"-S", "-s", (keys.path() / c.key).string(), "-m", file.string(), "-t", "release 2.0.0"}),
                  0);
        std::string text = manifest;
        std::string signature = testing::read_file(sig).value_or("");
        bool keep = true;
        c.change(text, signature, keep);
        testing::write_file(file, text);
        if (keep) {
            testing::write_file(sig, signature);
        } else {
            // The tool has already put a signature here, so leaving out the write would not make
            // it missing.
            std::filesystem::remove(sig);
        }

        LauncherOptions options;
        options.manifest = file.string();
        // Older than the manifest's 2.0.0, so there is an update to decide on.
        options.current_version = "1.0.0";
        UpdateEnvironment env = real_update_environment(real_file_system(), {release_key});
        const auto outcome = describe_outcome(run_update(options, dir.path() / "install", env));
        // The intact case shows its acceptance by failing later: o.exe was never written, and the
        // launcher tries to read it only once the signature has passed.
        if (c.error.empty()) {
            // Past the signature: the artifact next to it is missing.
            EXPECT_TRUE(outcome.starts_with(fmt::format("update skipped: read {}: ", (dir.path() / "o.exe").string())))
                << outcome;
        } else {
            std::string error = c.error;
            // The path differs for each case's scratch folder, so the table holds a five-character
            // mark that is filled in here, on a copy because the case is const.
            if (const auto at = error.find("{sig}"); at != std::string::npos) error.replace(at, 5, sig.string());
            // Only the start is compared, since what follows can vary, such as the key's id or the
            // system's reason for a failed read.
            EXPECT_TRUE(outcome.starts_with(skipped + error)) << outcome;
        }
    }
}

TEST(MinisignTool, AcceptsTheReleaseHostsSignatures) {
    if (!std::filesystem::exists(MINISIGN)) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
    ScratchDir dir;
    const auto signer = testing::TestSigner::development();
    const auto file = dir.path() / "stable.json";
    testing::write_file(file, "{\"schema\": 1}");
    // The name matters: with -V and no signature path, minisign looks for the file's name plus
    // .minisig. The signed text must equal the file's bytes exactly.
    testing::write_file(dir.path() / "stable.json.minisig", signer.sign("{\"schema\": 1}", "release host"));
    // -P takes the base64 key line itself, so no public key file is needed.
    EXPECT_EQ(minisign({"-V", "-P", signer.public_key, "-m", file.string()}), 0);
}

}  // namespace
}  // namespace tarv::launcher
