/*
 * Checks how an update location given as text is sorted into HTTPS, plain HTTP on this machine,
 * refused plain HTTP or a file path, and what the fetch functions then return. The fetch tests
 * stay off the network: their locations are either refused for their kind or read as files.
 * Failures are compared by their message, so the wording of those errors is part of what is pinned
 * here.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "launcher/download/fetch.hpp"
#include "launcher/system/native_string.hpp"
#include "tests/launcher/faulty_file_system.hpp"
#include "tests/launcher/test_support.hpp"

namespace tarv::launcher {
namespace {

using testing::ScratchDir;

TEST(UpdateLocation, KindIsDecidedByTheExactPrefix) {
    const struct {
        const char* location;
        LocationKind kind;
    } cases[] = {
        {"https://rel.example/stable.json", LocationKind::Https},
        {"http://localhost/stable.json", LocationKind::LocalHttp},
        {"http://localhost:8080/stable.json", LocationKind::LocalHttp},
        {"http://localhost", LocationKind::LocalHttp},
        {"http://rel.example/stable.json", LocationKind::InsecureHttp},
        {"http://127.0.0.1/stable.json", LocationKind::InsecureHttp},
        {"http://localhost.rel.example/stable.json", LocationKind::InsecureHttp},
        {"http://localhostx/stable.json", LocationKind::InsecureHttp},
        {"http://user@localhost/stable.json", LocationKind::InsecureHttp},
        {"http://localhost@rel.example/stable.json", LocationKind::InsecureHttp},
        {"http://localhost:80@rel.example/stable.json", LocationKind::InsecureHttp},
        {"http://LOCALHOST/stable.json", LocationKind::InsecureHttp},
        {"HTTPS://rel.example/stable.json", LocationKind::FilePath},
        {"ftp://rel.example/stable.json", LocationKind::FilePath},
        {"", LocationKind::FilePath},
        {"C:\\rel\\stable.json", LocationKind::FilePath},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_location(c.location), c.kind) << c.location;
}

TEST(FetchBytes, RefusesPlainHttpOffThisMachine) {
    for (const char* location : {"http://rel.example/s.json", "http://user@localhost/s.json"}) {
        const auto got = fetch_bytes(real_file_system(), location, MANIFEST_LIMIT);
        ASSERT_FALSE(got.has_value());
        // The exact text shows that the location itself was refused, rather than a connection
        // tried and failed.
        EXPECT_EQ(got.error(), "insecure update URLs are not allowed");
    }
}

TEST(FetchBytes, FileUpToTheLimit) {
    ScratchDir dir;
    const auto exact = dir.path() / "exact.json";
    const auto over = dir.path() / "over.json";
    testing::write_file(exact, std::string(MANIFEST_LIMIT, 'x'));
    // One byte past the limit, so that together with the exact file it pins the boundary as
    // inclusive.
    testing::write_file(over, std::string(MANIFEST_LIMIT + 1, 'x'));

    const auto ok = fetch_bytes(real_file_system(), display_path(exact), MANIFEST_LIMIT);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->size(), MANIFEST_LIMIT);

    const auto too_long = fetch_bytes(real_file_system(), display_path(over), MANIFEST_LIMIT);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error(), "file exceeded the 65536-byte limit");
}

TEST(FetchBytes, UnreadableFileNamesTheLocation) {
    // Neither location has a recognised prefix, so both are treated as file paths, and opening
    // them fails in the operating system.
    for (const std::string& location : {std::string(""), std::string("HTTPS://rel.example/stable.json")}) {
        const auto got = fetch_bytes(real_file_system(), location, MANIFEST_LIMIT);
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().starts_with(fmt::format("read {}: ", location))) << got.error();
        // Only the start of the suffix is compared, because the error number differs between
        // platforms.
        EXPECT_NE(got.error().find(" (os error "), std::string::npos) << got.error();
    }
}

// A file path is read through the file system the caller hands in, so a
// test of failures reaches that read too.
TEST(FetchBytes, AFileIsReadThroughTheGivenFileSystem) {
    ScratchDir dir;
    const auto file = dir.path() / "stable.json";
    testing::write_file(file, "{}");
    testing::FaultyFileSystem fs;
    // Matched on the file name alone, without its folder. The file exists and is readable, so only
    // a read that goes through fs can fail.
    fs.faults = {{"read", "stable.json"}};
    const std::string location = display_path(file);
    const auto got = fetch_bytes(fs, location, MANIFEST_LIMIT);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), fmt::format("read {}: injected", location));
    // The sink accepts everything, which leaves the injected read as the only source of an error.
    const auto into = fetch_into(fs, location, MANIFEST_LIMIT, [](std::string_view) -> Status { return {}; });
    ASSERT_FALSE(into.has_value());
    EXPECT_EQ(into.error(), fmt::format("read {}: injected", location));
}

}  // namespace
}  // namespace tarv::launcher
