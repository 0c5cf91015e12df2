/*
 * Binary whole-file reads and writes for tests, and a temporary folder that lasts as long as its
 * object, with trouble reported through the return value or a recorded test failure.
 */
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace tarv::test {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string read_text(const std::filesystem::path& path) { return read_file(path).value_or(""); }

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    // An error here is dropped because the open below then fails, and the function returns false.
    std::error_code ignored;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes the buffer, so a write that fails only at that point still shows in the
    // stream's state.
    out.close();
    return static_cast<bool>(out);
}

ScratchDir::ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? info->name() : "test";
    for (char& c : name) {
        // A parameterised name such as "Reads/0" becomes "Reads_0", which stays one path
        // component.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    if (name.size() > 40) name.resize(40);
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        auto candidate = base / ("tarv-" + name + "-" + std::to_string(random()));
        std::error_code ec;
        // False for a folder that already exists, so a taken name leads to another random number.
        if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
    if (path_.empty()) ADD_FAILURE() << "cannot make a scratch folder under " << base;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarv::test
