#include <gtest/gtest.h>

#include <string>

#include "launcher/system/file_system.hpp"
#include "launcher/system/native_string.hpp"
#include "tests/launcher/test_support.hpp"

namespace tarv::launcher {
namespace {

using testing::ScratchDir;

// What a kept download needs of the file system: a file's length, its bytes
// from an offset, and writing on from one.
TEST(FileSystem, ALengthAReadFromAnOffsetAndAWriteFromOne) {
    ScratchDir dir;
    auto& fs = real_file_system();
    const auto file = dir.path() / "kept";
    const auto missing = dir.path() / "missing";
    ASSERT_TRUE(testing::write_file(file, "0123456789"));

    EXPECT_EQ(fs.file_size(file).value_or(0), 10u);
    EXPECT_FALSE(fs.file_size(missing).has_value());
    const auto folder = fs.file_size(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "not a regular file");

    const struct {
        std::uint64_t offset, max;
        std::string bytes;
    } reads[] = {{0, 4, "0123"}, {4, 100, "456789"}, {9, 1, "9"}, {10, 5, ""}, {12, 5, ""}};
    for (const auto& r : reads) EXPECT_EQ(fs.read_file_at(file, r.offset, r.max).value_or("?"), r.bytes) << r.offset;
    EXPECT_FALSE(fs.read_file_at(missing, 0, 1).has_value());

    // On from the end, then from the middle, cutting what lay past it.
    for (const auto& [offset, piece, after] : {std::tuple{10, "ab", "0123456789ab"}, std::tuple{6, "c", "012345c"}}) {
        auto writer = fs.open_file_at(file, offset);
        ASSERT_TRUE(writer.has_value()) << writer.error();
        ASSERT_TRUE((*writer)->write(piece));
        ASSERT_TRUE((*writer)->finish());
        EXPECT_EQ(testing::read_file(file), after);
    }
    // A file shorter than the offset is refused as it is; none is made.
    const auto shorter = fs.open_file_at(file, 8);
    ASSERT_FALSE(shorter.has_value());
    EXPECT_EQ(shorter.error(), "open " + display_path(file) + ": shorter than 8 bytes");
    EXPECT_EQ(testing::read_file(file), "012345c");
    EXPECT_FALSE(fs.open_file_at(missing, 0).has_value());
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace tarv::launcher
