// Signatures made by the real minisign tool are accepted, and the release
// host's signatures pass minisign's own check.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "launcher/release_signature.hpp"
#include "process_support.hpp"
#include "signing_support.hpp"
#include "test_support.hpp"

namespace tarv::launcher {
namespace {

using testing::ScratchDir;

constexpr const char* MINISIGN = "/usr/bin/minisign";

// minisign with `args`, its standard input closed; the exit status.
int minisign(const std::vector<std::string>& args, const ScratchDir& dir) {
    // Standard error goes to a file in the caller's scratch directory. The same path is handed to
    // wait_program, and the failure message below prints done.err.
    const auto err = dir.path() / "minisign.err";
    const auto done = testing::wait_program(testing::spawn_program(MINISIGN, args, {"PATH=/usr/bin:/bin"}, err), err);
    // This failure is not fatal: it records the command line and the error text, and the caller's
    // check of the returned status decides whether the test goes on.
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
    // -W makes a key pair without a password. With standard input closed, nobody could answer a
    // password prompt.
    ASSERT_EQ(minisign({"-G", "-W", "-p", pub.string(), "-s", sec.string()}, dir), 0);
    const auto key = parse_release_key(testing::read_file(pub).value_or(""));
    ASSERT_TRUE(key.has_value()) << key.error();

    // The default (prehashed) signature and the legacy one.
    for (const bool legacy : {false, true}) {
        // No output name is given, so minisign writes stable.json.minisig beside the file. The
        // second pass replaces the first pass's signature, which is why the file is read again
        // inside the loop.
        std::vector<std::string> args{"-S", "-s", sec.string(), "-m", file.string(), "-t", "release 2.0.0"};
        if (legacy) args.push_back("-l");
        ASSERT_EQ(minisign(args, dir), 0);
        const auto signature = testing::read_file(dir.path() / "stable.json.minisig").value_or("");
        EXPECT_TRUE(verify_release_signature(manifest, signature, *key)) << (legacy ? "legacy" : "prehashed");
        // One trailing space leaves the JSON's meaning unchanged, yet the check must fail, because
        // the signature covers the exact bytes and not the parsed content.
        const auto tampered = verify_release_signature(manifest + " ", signature, *key);
        ASSERT_FALSE(tampered.has_value());
        EXPECT_EQ(tampered.error(), "the signature does not match the manifest");
    }
}

TEST(MinisignTool, AcceptsTheReleaseHostsSignatures) {
    if (!std::filesystem::exists(MINISIGN)) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
    ScratchDir dir;
    const auto signer = testing::TestSigner::development();
    const auto file = dir.path() / "stable.json";
    testing::write_file(file, "{\"schema\": 1}");
    // The signed text must be byte for byte what was written to stable.json above, and minisign -V
    // looks for the signature under the file's name plus .minisig.
    testing::write_file(dir.path() / "stable.json.minisig", signer.sign("{\"schema\": 1}", "release host"));
    EXPECT_EQ(minisign({"-V", "-P", signer.public_key, "-m", file.string()}, dir), 0);
}

}  // namespace
}  // namespace tarv::launcher
