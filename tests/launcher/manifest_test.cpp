#include <gtest/gtest.h>

#include <string>

#include "launcher/manifest.hpp"

namespace tarv::launcher {
namespace {

TEST(ReleaseManifest, ReadsKeysInAnyOrderAndSkipsUnknownOnes) {
    const auto m = read_release_manifest(R"( {"sha256": "ab", "notes": {"text": [1, 2.5, null]},
        "artifact_url": "files/o.exe", "version": "v1.4.0", "size": 18446744073709551615, "schema": 1} )");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->schema, 1u);
    EXPECT_EQ(m->version, "v1.4.0");
    EXPECT_EQ(m->artifact_url, "files/o.exe");
    EXPECT_EQ(m->sha256, "ab");
    EXPECT_EQ(m->size, 18446744073709551615u);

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
        const char* starts_with;
    } cases[] = {
        {R"({"schema":1,"version":"1.0.0","artifact_url":"a"})", "missing field `sha256` at line 1 column "},
        {R"({"schema":1,"version":"1.0.0","version":"2.0.0","artifact_url":"a","sha256":"b"})",
         "duplicate field `version` at line 1 column "},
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
        EXPECT_NE(m.error().find(" at line "), std::string::npos) << m.error();
    }
}

TEST(InstalledVersion, WrittenInItsExactLayout) {
    const auto text = serialize_installed_version({"2.0.0+7"});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "{\n  \"version\": \"2.0.0+7\"\n}");
    const auto back = read_installed_version(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->version, "2.0.0+7");
}

TEST(ArtifactLocation, ResolvesAgainstTheManifest) {
    const struct {
        const char* manifest;
        const char* artifact;
        const char* expected;
    } cases[] = {
        {"https://h.example/api/overlay/releases/stable.json", "files/overlay.exe",
         "https://h.example/api/overlay/releases/files/overlay.exe"},
        {"http://localhost:8080/rel/stable.json", "/o.exe", "http://localhost:8080/rel//o.exe"},
        {"https://h.example/stable.json", "https://cdn.example/o.exe", "https://cdn.example/o.exe"},
        {"/srv/rel/stable.json", "http://localhost/o.exe", "http://localhost/o.exe"},
        // Absolute Windows paths are taken as they are, whatever the platform.
        {"https://h.example/stable.json", "C:\\rel\\o.exe", "C:\\rel\\o.exe"},
        {"https://h.example/stable.json", "d:/rel/o.exe", "d:/rel/o.exe"},
        {"https://h.example/stable.json", "\\\\server\\share\\o.exe", "\\\\server\\share\\o.exe"},
        {"https://h.example/stable.json", "\\\\?\\C:\\rel\\o.exe", "\\\\?\\C:\\rel\\o.exe"},
        {"https://h.example/stable.json", "\\\\.\\pipe\\o", "\\\\.\\pipe\\o"},
        // Not absolute: a drive without a root, or an upper-case scheme.
        {"https://h.example/rel/stable.json", "C:o.exe", "https://h.example/rel/C:o.exe"},
        {"https://h.example/rel/stable.json", "HTTPS://x/o.exe", "https://h.example/rel/HTTPS://x/o.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_artifact_location(c.manifest, c.artifact), c.expected) << c.manifest << " + " << c.artifact;
    }
}

}  // namespace
}  // namespace tarv::launcher
