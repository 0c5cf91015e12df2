/*
 * Checks that an install folder keeps one id: the first call writes it, later calls return the
 * same text, and a file that is not a well-formed id is replaced. One test uses the real file
 * system, the other injects a fault into each storing step.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/install/install_id.hpp"
#include "launcher/install/install_layout.hpp"
#include "tests/launcher/faulty_file_system.hpp"
#include "tests/launcher/test_support.hpp"

namespace tarv::launcher {
namespace {

using testing::FaultyFileSystem;
using testing::ScratchDir;

TEST(InstallId, MadeOnceKeptAndReplacedWhenDamaged) {
    ScratchDir dir;
    FileSystem& fs = real_file_system();
    const auto first = install_id(fs, dir.path());
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->size(), INSTALL_ID_DIGITS);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
    EXPECT_EQ(testing::read_file(dir.path() / INSTALL_ID_FILE), *first);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / STAGING_DIR));
    EXPECT_EQ(install_id(fs, dir.path()), *first);

    // Another folder, another id.
    ScratchDir other;
    EXPECT_NE(install_id(fs, other.path()), *first);

    // Each text breaks one rule: empty, one digit short, one too many, uppercase, or a good id
    // followed by a newline. The last shows that the file must match exactly, with nothing
    // trimmed.
    for (const std::string& damaged :
         {std::string(), std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'A'), *first + "\n"}) {
        testing::write_file(dir.path() / INSTALL_ID_FILE, damaged);
        const auto again = install_id(fs, dir.path());
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(again->size(), INSTALL_ID_DIGITS);
        EXPECT_NE(*again, damaged);
        EXPECT_EQ(testing::read_file(dir.path() / INSTALL_ID_FILE), *again);
    }
}

// An id that cannot be kept is no id: the error, and nothing left behind.
TEST(InstallId, NotKeptIsAnError) {
    // Each pair is an operation and the file name it fails on. The fresh folder for each round
    // makes the emptiness check cover the staging folder too.
    for (const auto& fault :
         {std::pair{"write", std::string(STAGED_INSTALL_ID_FILE)},
          std::pair{"rename", std::string(STAGED_INSTALL_ID_FILE)}, std::pair{"mkdir", std::string(STAGING_DIR)}}) {
        ScratchDir dir;
        FaultyFileSystem fs;
        fs.faults.insert(fault);
        const auto id = install_id(fs, dir.path());
        ASSERT_FALSE(id.has_value()) << fault.first;
        EXPECT_EQ(id.error(), "install id: injected");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << fault.first;
    }
}

}  // namespace
}  // namespace tarv::launcher
