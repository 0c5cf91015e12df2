/*
 * Checks how release manifests and the installed-version record are read, and how an artifact's
 * location is resolved against that of its manifest. Most tests append a piece of JSON to an
 * otherwise valid manifest, so the appended piece alone decides whether the reading succeeds.
 * Refusals are compared by the start of the message, because the position at its end depends on
 * the text. The reader passes versions and unknown download formats on as written, and judging
 * them is left to later steps.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/release/manifest.hpp"

namespace tarv::launcher {
namespace {

// The known keys are out of order and an unknown one holds a nested object, so skipping it has to
// step over the whole value and not just one token.
TEST(ReleaseManifest, ReadsKeysInAnyOrderAndSkipsUnknownOnes) {
    const auto m = read_release_manifest(R"( {"sha256": "ab", "changelog": {"text": [1, 2.5, null]},
        "artifact_url": "files/o.exe", "version": "v1.4.0", "size": 18446744073709551615, "schema": 1} )");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->schema, 1u);
    // The leading "v" is still there: the reader does not parse or normalise the version.
    EXPECT_EQ(m->version, "v1.4.0");
    EXPECT_EQ(m->artifact_url, "files/o.exe");
    EXPECT_EQ(m->sha256, "ab");
    // This is 2^64 - 1, the largest unsigned 64-bit number. Reading it through a signed integer or
    // a double would lose it.
    EXPECT_EQ(m->size, 18446744073709551615u);

    // A missing size and a null size mean the same: no value, which is not the same as a size of
    // 0.
    for (const char* no_size : {R"({"schema":1,"version":"1.0.0","artifact_url":"a","sha256":"b"})",
                                R"({"schema":1,"version":"1.0.0","artifact_url":"a","sha256":"b","size":null})"}) {
        const auto n = read_release_manifest(no_size);
        ASSERT_TRUE(n.has_value()) << n.error();
        EXPECT_FALSE(n->size.has_value());
    }
}

// Numbers must be plain integers in range: 1.0 and 1e3 are refused although their values are
// whole, and 4294967296 is 2^32, one more than 32 bits hold. In the row that names column 25, the
// first 24 characters end with the comma after the first pair, so the position is the opening
// quote of the repeated key.
TEST(ReleaseManifest, RefusesWhatIsNotAManifest) {
    // Each error carries the reader's position; the message is what matters.
    const struct {
        const char* text;
        // An empty start matches any message. Such rows check only that the text is refused and
        // that the error carries a position.
        const char* starts_with;
    } cases[] = {
        {R"({"schema":1,"version":"1.0.0","artifact_url":"a"})", "missing field `sha256` at line 1 column "},
        {R"({"schema":1,"version":"1.0.0","version":"2.0.0","artifact_url":"a","sha256":"b"})",
         "duplicate field `version` at line 1 column "},
        // Escapes name the same key; a skipped key counts as much as a known one.
        {R"({"schema":1,"version":"1.0.0","ver\u0073ion":"2.0.0","artifact_url":"a","sha256":"b"})",
         "duplicate field `version` at line 1 column "},
        {R"({"schema":1,"notes":"a","version":"1.0.0","notes":{},"artifact_url":"a","sha256":"b"})",
         "duplicate field `notes` at line 1 column "},
        // A message stays one line whatever the key decodes to.
        {R"({"schema":1,"v\rsion":0,"v\rsion":1,"version":"1.0.0","artifact_url":"a","sha256":"b"})",
         "duplicate field `v sion` at line 1 column 25"},
        {R"({"schema":1.0,"version":"1.0.0","artifact_url":"a","sha256":"b"})", ""},
        {R"({"schema":4294967296,"version":"1.0.0","artifact_url":"a","sha256":"b"})", ""},
        {R"({"schema":1,"version":"1.0.0","artifact_url":"a","sha256":"b","size":-1})", ""},
        {R"({"schema":1,"version":"1.0.0","artifact_url":"a","sha256":"b","size":1e3})", ""},
        {R"({"schema":1,"version":1,"artifact_url":"a","sha256":"b"})", ""},
        {R"({"schema":1,"version":"1.0.0","artifact_url":"a","sha256":"b"} x)", ""},
        {R"([])", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto m = read_release_manifest(c.text);
        ASSERT_FALSE(m.has_value()) << c.text;
        EXPECT_TRUE(m.error().starts_with(c.starts_with)) << m.error();
        // Checked apart from the start, so that the rows with an empty start still need a
        // position, even the one with no input at all.
        EXPECT_NE(m.error().find(" at line "), std::string::npos) << m.error();
    }
}

// A full manifest names the staged one; the staged one carries its share.
// A launcher that knows neither key skips them as any unknown key (above),
// and so takes the full release.
TEST(ReleaseManifest, ReadsTheStagingKeys) {
    // Left without its closing brace, which each use below adds behind its own key.
    const std::string head = R"({"schema":1,"version":"1.1.0","artifact_url":"a","sha256":"b")";
    const auto full = read_release_manifest(head + R"(,"staged":{"url":"stable-staged.json"}})");
    ASSERT_TRUE(full.has_value()) << full.error();
    ASSERT_TRUE(full->staged.has_value());
    EXPECT_EQ(full->staged->url, "stable-staged.json");
    EXPECT_FALSE(full->rollout.has_value());
    // Both ends of the range are valid. 0 must come back as a share that is present, not as a
    // missing one; 101 is the first value refused, in the loop below.
    for (const std::uint32_t share : {0u, 10u, 100u}) {
        // The first pair of braces takes the share and the doubled one prints a single brace, so
        // 10 gives `,"rollout":10}`, which also ends the manifest.
        const auto staged = read_release_manifest(head + fmt::format(R"(,"rollout":{}}})", share));
        ASSERT_TRUE(staged.has_value()) << staged.error();
        EXPECT_EQ(staged->rollout, share);
    }
    // An empty second member again accepts any message, so those rows only require a refusal.
    for (const auto& [extra, error] :
         {std::pair{R"("rollout":101)", "rollout 101 is more than 100 % at line 1"}, std::pair{R"("rollout":-1)", ""},
          std::pair{R"("rollout":"10")", ""}, std::pair{R"("staged":{})", "missing field `url` at line 1"},
          std::pair{R"("staged":"stable-staged.json")", ""}}) {
        const auto m = read_release_manifest(head + "," + extra + "}");
        ASSERT_FALSE(m.has_value()) << extra;
        EXPECT_TRUE(m.error().starts_with(error)) << m.error();
    }
}

// The compressed download and the patches: read as given, unknown formats
// kept for the route choice to pass over; entries that are not what the
// release tool writes make the manifest invalid like any other key.
TEST(ReleaseManifest, NotesArePlainTextOfBoundedLength) {
    // The notes are pasted in without escaping, so a row writes them as JSON source: a backslash
    // and an "n" reach the reader as an escape, and it is the reader that turns them into a line
    // feed.
    const auto with_notes = [](const std::string& notes) {
        return R"({"schema":1,"version":"1.0.0","artifact_url":"a","sha256":"b","notes":")" + notes + R"("})";
    };
    const std::string longest(RELEASE_NOTES_LIMIT - 2, 'n');
    const struct {
        // A line feed is the one control character the rows accept. Carriage return, tab, escape,
        // delete and U+0085 are refused even when written as escapes, so the check has to look at
        // the decoded text.
        std::string text;
        std::optional<std::string> notes;
        std::string error;  // the start of it
    } cases[] = {
        {with_notes(R"(Faster map.\nDino names in \u00fc and \ud83e\udd96.)"),
         "Faster map.\nDino names in \u00fc and \U0001F996.", ""},
        {R"({"schema":1,"version":"1.0.0","artifact_url":"a","sha256":"b","notes":null})", std::nullopt, ""},
        // The bound counts bytes of UTF-8: "\u00fc" is two of them.
        {with_notes(longest + R"(\u00fc)"), longest + "\u00fc", ""},
        {with_notes(longest + R"(\u00fcx)"), std::nullopt, "notes are longer than 2000 bytes at line 1 column "},
        {with_notes(R"(line one\r\nline two)"), std::nullopt, "notes hold the control character U+000D at "},
        {with_notes(R"(tab\there)"), std::nullopt, "notes hold the control character U+0009 at "},
        {with_notes(R"(\u001b[31mred)"), std::nullopt, "notes hold the control character U+001B at "},
        {with_notes(R"(del\u007f)"), std::nullopt, "notes hold the control character U+007F at "},
        {with_notes(R"(next line\u0085)"), std::nullopt, "notes hold the control character U+0085 at "},
        {R"({"schema":1,"version":"1.0.0","artifact_url":"a","sha256":"b","notes":["a"]})", std::nullopt,
         "invalid type"},
    };
    for (const auto& c : cases) {
        const auto m = read_release_manifest(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(m.has_value()) << m.error();
            // Compares optionals, so null notes must come back as no value and not as an empty
            // text.
            EXPECT_EQ(m->notes, c.notes);
        } else {
            // Cut short because some rows hold about 2000 bytes of notes, which would bury the
            // failure message.
            ASSERT_FALSE(m.has_value()) << c.text.substr(0, 120);
            EXPECT_TRUE(m.error().starts_with(c.error)) << m.error();
        }
    }
}

// Reads one manifest with both kinds of entry, then one where they are null or empty, and then a
// table in which a single bad entry refuses the whole manifest.
TEST(ReleaseManifest, ReadsCompressedDownloadAndPatches) {
    // The second digest is in capitals on purpose: hexadecimal digits of either case are accepted.
    const std::string a(64, 'a'), b(64, 'B'), c(64, '0');
    const auto with = [](const std::string& tail) {
        return R"({"schema":1,"version":"2.0.0","artifact_url":"a","sha256":"b")" + tail + "}";
    };
    // The compressed entry carries an unknown `note`, which is skipped inside an entry just as at
    // the top level. The second patch has a format of its own and must still be kept, in its place
    // in the list.
    const auto m = read_release_manifest(with(
        R"(,"compressed":{"format":"zstd","url":"2.0.0/o.zst","size":12,"sha256":")" + a +
        R"(","note":1},"patches":[{"format":"zstd-patch","url":"p1","size":3,"sha256":")" + b + R"(","base_sha256":")" +
        c + R"("},{"format":"bsdiff","url":"p2","size":4,"sha256":")" + a + R"(","base_sha256":")" + a + R"("}])"));
    ASSERT_TRUE(m.has_value()) << m.error();
    ASSERT_TRUE(m->compressed.has_value());
    EXPECT_EQ(m->compressed->format, "zstd");
    EXPECT_EQ(m->compressed->url, "2.0.0/o.zst");
    EXPECT_EQ(m->compressed->size, 12u);
    EXPECT_EQ(m->compressed->sha256, a);
    ASSERT_EQ(m->patches.size(), 2u);
    EXPECT_EQ(m->patches[0].url, "p1");
    EXPECT_EQ(m->patches[0].size, 3u);
    // The digest keeps the case it was written in, so whoever compares it with a computed one has
    // to allow for capitals.
    EXPECT_EQ(m->patches[0].sha256, b);
    EXPECT_EQ(m->patches[0].base_sha256, c);
    EXPECT_EQ(m->patches[1].format, "bsdiff");

    // Null stands for no compressed download, but the patches have to be a list: an empty one is
    // fine, while null is refused in the table below.
    const auto none = read_release_manifest(with(R"(,"compressed":null,"patches":[])"));
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_FALSE(none->compressed.has_value());
    EXPECT_TRUE(none->patches.empty());

    // A patch without its `base_sha256` and without braces, so that rows can leave that key out,
    // spoil it, or repeat another key behind it.
    const std::string patch_ok = R"("format":"zstd-patch","url":"p","size":3,"sha256":")" + a + R"(")";
    const struct {
        // The digests ending in "g" or starting with a space are 64 characters long, so a check of
        // the length alone would let them through. The row that repeats `size` with -1 expects the
        // duplicate to be reported, which means the key is checked before its value is read.
        std::string tail;
        const char* starts_with;
    } cases[] = {
        {R"(,"compressed":"o.zst")", "invalid type: string, expected struct ReleaseDownload"},
        {R"(,"compressed":{"format":"zstd","url":"o","size":1})", "missing field `sha256`"},
        {R"(,"compressed":{"format":"zstd","url":"o","size":"1","sha256":")" + a + "\"}", "invalid type: string"},
        {R"(,"compressed":{"format":"zstd","url":"o","size":1,"sha256":")" + a.substr(1) + "\"}",
         "invalid SHA-256, expected 64 hexadecimal digits"},
        {R"(,"compressed":{"format":"zstd","url":"o","size":1,"sha256":")" + a.substr(1) + "g\"}",
         "invalid SHA-256, expected 64 hexadecimal digits"},
        {R"(,"compressed":{"format":7,"url":"o","size":1,"sha256":")" + a + "\"}", "invalid type: integer"},
        {R"(,"patches":{})", "invalid type: map, expected a sequence"},
        {R"(,"patches":null)", "invalid type: null, expected a sequence"},
        {R"(,"patches":[{)" + patch_ok + "}]", "missing field `base_sha256`"},
        {R"(,"patches":[{)" + patch_ok + R"(,"base_sha256":" )" + a.substr(1) + "\"}]",
         "invalid SHA-256, expected 64 hexadecimal digits"},
        {R"(,"patches":[{)" + patch_ok + R"(,"base_sha256":")" + a + R"(","url":"q"}])", "duplicate field `url`"},
        {R"(,"patches":[{)" + patch_ok + R"(,"base_sha256":")" + a + R"(","size":-1}])", "duplicate field `size`"},
        {R"(,"patches":[{"format":"zstd-patch","url":"p","size":-1,"sha256":")" + a + R"(","base_sha256":")" + a +
             "\"}]",
         "invalid type: integer"},
    };
    for (const auto& e : cases) {
        const auto bad = read_release_manifest(with(e.tail));
        ASSERT_FALSE(bad.has_value()) << e.tail;
        EXPECT_TRUE(bad.error().starts_with(e.starts_with)) << bad.error();
        EXPECT_NE(bad.error().find(" at line "), std::string::npos) << bad.error();
    }
}

// The launcher's own entry: its routes are read like the overlay's; a
// manifest without one, or one whose entry is not what the tool writes,
// reads as it did.
TEST(ReleaseManifest, ReadsTheLaunchersEntry) {
    const std::string a(64, 'a'), b(64, 'b');
    const auto with = [](const std::string& tail) {
        return R"({"schema":1,"version":"2.0.0","artifact_url":"a","sha256":"b")" + tail + "}";
    };
    // The members of a valid entry without the braces, so that rows can add routes or a repeated
    // key behind them.
    const std::string entry =
        R"("version":"2.0.1","artifact_url":"2.0.0/tarv-launcher","sha256":")" + a + R"(","size":7)";
    // The entry's version differs from the manifest's, 2.0.1 against 2.0.0, so a mix-up of the two
    // levels would show. The unknown `later` is skipped.
    const auto m = read_release_manifest(
        with(R"(,"launcher":{)" + entry + R"(,"compressed":{"format":"zstd","url":"l.zst","size":5,"sha256":")" + b +
             R"("},"patches":[{"format":"zstd-patch","url":"lp","size":3,"sha256":")" + b + R"(","base_sha256":")" + a +
             R"("}],"later":true})"));
    ASSERT_TRUE(m.has_value()) << m.error();
    ASSERT_TRUE(m->launcher.has_value());
    EXPECT_EQ(m->launcher->version, "2.0.1");
    EXPECT_EQ(m->launcher->artifact_url, "2.0.0/tarv-launcher");
    EXPECT_EQ(m->launcher->sha256, a);
    EXPECT_EQ(m->launcher->size, 7u);
    ASSERT_TRUE(m->launcher->compressed.has_value());
    EXPECT_EQ(m->launcher->compressed->url, "l.zst");
    ASSERT_EQ(m->launcher->patches.size(), 1u);
    EXPECT_EQ(m->launcher->patches[0].base_sha256, a);
    // The manifest's own digest has to survive the reading of an entry that has a key of the same
    // name.
    EXPECT_EQ(m->sha256, "b");

    const auto none = read_release_manifest(with(""));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->launcher.has_value());

    // Inside this entry the rules are stricter than at the top level: `size` is required and the
    // digest must have 64 digits, while the manifest around it gets by with no size and the digest
    // "b".
    for (const auto& [tail, starts_with] : std::vector<std::pair<std::string, std::string>>{
             {R"(,"launcher":{"version":"2.0.1","artifact_url":"l","size":7})", "missing field `sha256`"},
             {R"(,"launcher":{"version":"2.0.1","artifact_url":"l","sha256":")" + a + "\"}", "missing field `size`"},
             {R"(,"launcher":{"version":"2.0.1","artifact_url":"l","size":7,"sha256":"0a"})",
              "invalid SHA-256, expected 64 hexadecimal digits"},
             {R"(,"launcher":{)" + entry + R"(,"size":8})", "duplicate field `size`"},
             {R"(,"launcher":"tarv-launcher")", "invalid type: string"},
         }) {
        const auto bad = read_release_manifest(with(tail));
        ASSERT_FALSE(bad.has_value()) << tail;
        EXPECT_TRUE(bad.error().starts_with(starts_with)) << bad.error();
    }
}

// The layout is pinned to the byte: two spaces of indentation and no line break at the end. A
// missing digest leaves its key out altogether and is not written as null.
TEST(InstalledVersion, WrittenInItsExactLayout) {
    const auto text = serialize_installed_version({"2.0.0+7"});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "{\n  \"version\": \"2.0.0+7\"\n}");
    // Reads the text back to show that the build part "+7" survives and that a record without a
    // digest is still valid.
    const auto back = read_installed_version(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->version, "2.0.0+7");
    EXPECT_FALSE(back->sha256.has_value());
    // With the executable's digest, as installs write it now.
    const std::string digest(64, 'a');
    const auto with_digest = serialize_installed_version({"2.0.0", digest});
    ASSERT_TRUE(with_digest.has_value());
    EXPECT_EQ(*with_digest, "{\n  \"version\": \"2.0.0\",\n  \"sha256\": \"" + digest + "\"\n}");
    EXPECT_EQ(read_installed_version(*with_digest)->sha256, digest);
}

// For "../o.exe" against /a/b/stable.json, the file name is dropped, which leaves /a/b/, and the
// two dots then go up to /a/, giving /a/o.exe. In the row with a query, the slash in "x/y" must
// not count as part of the path, or the folder would come out wrong.
TEST(ArtifactLocation, ResolvesAgainstTheManifest) {
    const struct {
        const char* manifest;
        const char* artifact;
        const char* expected;
    } cases[] = {
        {"https://h.example/api/overlay/releases/stable.json", "files/overlay.exe",
         "https://h.example/api/overlay/releases/files/overlay.exe"},
        // References resolve as RFC 3986 says, not by joining text.
        {"http://localhost:8080/rel/stable.json", "/o.exe", "http://localhost:8080/o.exe"},
        {"https://h.example/a/b/stable.json", "../o.exe", "https://h.example/a/o.exe"},
        {"https://h.example/a/stable.json?channel=x/y", "o.exe", "https://h.example/a/o.exe"},
        {"https://h.example/a/stable.json", "o.exe?v=2", "https://h.example/a/o.exe?v=2"},
        // Schemes are case-insensitive to RFC 3986.
        {"https://h.example/a/stable.json", "HTTPS://cdn.example/o.exe", "https://cdn.example/o.exe"},
        {"https://h.example/stable.json", "https://cdn.example/o.exe", "https://cdn.example/o.exe"},
        {"/srv/rel/stable.json", "http://localhost/o.exe", "http://localhost/o.exe"},
        // From a manifest file, absolute Windows paths are taken as they
        // are, whatever the platform.
        {"/srv/rel/stable.json", "C:\\rel\\o.exe", "C:\\rel\\o.exe"},
        {"/srv/rel/stable.json", "\\\\server\\share\\o.exe", "\\\\server\\share\\o.exe"},
    };
    for (const auto& c : cases) {
        const auto got = resolve_artifact_location(c.manifest, c.artifact);
        ASSERT_TRUE(got.has_value()) << c.manifest << " + " << c.artifact << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.manifest << " + " << c.artifact;
    }
}

// The same Windows paths that a manifest file may name are refused here. A drive letter has to be
// recognised before the text is read as a URL, since "d:" also has the form of a scheme. Real
// schemes other than HTTP and HTTPS get a message of their own.
TEST(ArtifactLocation, ManifestFromTheNetworkNamesNoLocalFile) {
    const struct {
        const char* artifact;
        const char* error;
    } cases[] = {
        {"C:\\rel\\o.exe", "C:\\rel\\o.exe names a local file, which a manifest from the network may not"},
        {"d:/rel/o.exe", "d:/rel/o.exe names a local file, which a manifest from the network may not"},
        {"\\\\server\\share\\o.exe",
         "\\\\server\\share\\o.exe names a local file, which a manifest from the network may not"},
        {"\\\\?\\C:\\rel\\o.exe",
         "\\\\?\\C:\\rel\\o.exe names a local file, which a manifest from the network may not"},
        {"\\\\.\\pipe\\o", "\\\\.\\pipe\\o names a local file, which a manifest from the network may not"},
        {"file:///etc/passwd", "file:///etc/passwd is not an HTTP or HTTPS location"},
        {"ftp://h.example/o.exe", "ftp://h.example/o.exe is not an HTTP or HTTPS location"},
        // A network-path reference is a share's name to Windows.
        {"//cdn.example/o.exe", "//cdn.example/o.exe names a local file, which a manifest from the network may not"},
    };
    // Plain HTTP counts as the network as much as HTTPS does, and so does a manifest served from
    // localhost.
    for (const char* manifest : {"https://h.example/rel/stable.json", "http://localhost:8080/rel/stable.json"}) {
        for (const auto& c : cases) {
            const auto got = resolve_artifact_location(manifest, c.artifact);
            ASSERT_FALSE(got.has_value()) << manifest << " + " << c.artifact << " gave " << *got;
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace tarv::launcher
