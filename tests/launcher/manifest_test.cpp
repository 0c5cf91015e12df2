#include <gtest/gtest.h>

#include <string>

#include "launcher/manifest.hpp"

namespace tarv::launcher {
namespace {

TEST(ReleaseManifest, ReadsKeysInAnyOrderAndSkipsUnknownOnes) {
    // Blanks around the object are allowed, and the unknown key holds a nested object with an
    // array, so skipping has to cover whole values. The size is 2^64 - 1, the largest a 64-bit
    // unsigned integer holds; a reader going through double would round it to 2^64.
    const auto m = read_release_manifest(R"( {"sha256": "ab", "notes": {"text": [1, 2.5, null]},
        "artifact_url": "files/o.exe", "version": "v1.4.0", "size": 18446744073709551615, "schema": 1} )");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->schema, 1u);
    EXPECT_EQ(m->version, "v1.4.0");
    EXPECT_EQ(m->artifact_url, "files/o.exe");
    // The top-level hash is taken as it stands, here two characters long. The demand for 64 digits
    // applies to the compressed download and the patches.
    EXPECT_EQ(m->sha256, "ab");
    EXPECT_EQ(m->size, 18446744073709551615u);

    // A missing size and a null one both read as no size, which is not the same as zero.
    for (const char* no_size : {R"({"schema":1,"version":"1.0.0","artifact_url":"a","sha256":"b"})",
                                R"({"schema":1,"version":"1.0.0","artifact_url":"a","sha256":"b","size":null})"}) {
        const auto n = read_release_manifest(no_size);
        ASSERT_TRUE(n.has_value()) << n.error();
        EXPECT_FALSE(n->size.has_value());
    }
}

TEST(ReleaseManifest, RefusesWhatIsNotAManifest) {
    // Each error carries the reader's position; the message is what matters.
    const struct {
        const char* text;
        // An empty prefix matches every message, so those cases check only the refusal and that a
        // position is given.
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
        // Even empty input has to name a position.
        EXPECT_NE(m.error().find(" at line "), std::string::npos) << m.error();
    }
}

TEST(InstalledVersion, WrittenInItsExactLayout) {
    const auto text = serialize_installed_version({"2.0.0+7"});
    ASSERT_TRUE(text.has_value());
    // Two blanks of indent and no line feed at the end. The build part, +7, has to survive both
    // writing and reading.
    EXPECT_EQ(*text, "{\n  \"version\": \"2.0.0+7\"\n}");
    const auto back = read_installed_version(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->version, "2.0.0+7");
}

TEST(ArtifactLocation, ResolvesAgainstTheManifest) {
    // A relative name replaces what follows the last slash of the manifest's path. In
    // stable.json?channel=x/y the last slash belongs to the query, so the base is /a/ and the
    // query is dropped, while the artifact's own ?v=2 stays. With ../ the folder /a/b/ becomes
    // /a/.
    const struct {
        const char* manifest;
        const char* artifact;
        // A full URL takes the place of the manifest's location, even of one on disk, and its
        // scheme comes back in lower case.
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

// The counterpart of the Windows paths above: the same C:\rel\o.exe that a manifest on disk may
// name is refused once the manifest itself came over HTTP or HTTPS.
TEST(ArtifactLocation, ManifestFromTheNetworkNamesNoLocalFile) {
    const struct {
        // d:/rel/o.exe has the form of a URL with the scheme d, yet must be reported as a local
        // file and not as a wrong scheme. By RFC 3986 //cdn.example/o.exe would take over the
        // manifest's scheme and name a host; here it is refused instead.
        const char* artifact;
        // Compared in full. The message repeats the artifact as the manifest gave it, not a
        // resolved form.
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
    // Plain HTTP counts as the network too, even from localhost.
    for (const char* manifest : {"https://h.example/rel/stable.json", "http://localhost:8080/rel/stable.json"}) {
        for (const auto& c : cases) {
            const auto got = resolve_artifact_location(manifest, c.artifact);
            // What follows << is evaluated only when the assertion fails, and then `got` holds a
            // value, so *got is valid there.
            ASSERT_FALSE(got.has_value()) << manifest << " + " << c.artifact << " gave " << *got;
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace tarv::launcher
