// System error texts from FormatMessageW: one line each, whatever the code.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "common/os_error.hpp"

namespace tarv {
namespace {

TEST(OsErrorText, EverySystemMessageIsOneLineEndingInItsCode) {
    int known = 0;
    for (int code = 0; code < 16000; ++code) {
        const std::string text = os_error_text(code);
        const std::string suffix = fmt::format(" (os error {})", code);
        ASSERT_TRUE(text.ends_with(suffix)) << text;
        ASSERT_EQ(text.find_first_of("\r\n"), std::string::npos) << code << ": " << text;
        const std::string message = text.substr(0, text.size() - suffix.size());
        ASSERT_FALSE(message.empty()) << code;
        ASSERT_FALSE(message.ends_with(' ')) << code << ": " << text;
        if (message != "unknown error") ++known;
    }
    // The loop went through the system's own table, not only the fallback.
    EXPECT_GT(known, 500);
}

}  // namespace
}  // namespace tarv
