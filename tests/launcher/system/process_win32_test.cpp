// CreateProcessW with the launcher's quoting, checked by what a real child
// reads back from its command line.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/launcher/echo_child_win32.hpp"
#include "launcher/system/process.hpp"

namespace tarv::launcher {
namespace {

using testing::utf8;

TEST(StartProcess, ChildReadsBackEveryAwkwardArgumentExactly) {
    testing::ScratchDir scratch;
    // The program's own path needs quoting too.
    const auto dir = scratch.path() / L"prog dir \u00fc\U0001F996";
    std::filesystem::create_directories(dir);
    const auto program = dir / L"echo args.exe";
    std::filesystem::copy_file(testing::echo_program(), program);
    const auto record = scratch.path() / L"args.txt";
    // Tells the child, through its environment, which file to write its arguments to; it has to be
    // set before the child starts.
    const testing::ScopedVariable target(L"TARV_ARGS_RECORD", record.native());

    // Backslashes are literal on a Windows command line unless a quote follows, when each must be
    // doubled. So the trailing one in "C:\dir with space\" needs doubling before the closing
    // quote, while those in a\\b stay as they are. The empty and blank arguments vanish unless
    // quoted.
    const std::vector<std::wstring> args = {
        L"--overlay",
        L"two words",
        L"",
        L" ",
        L"tab\there",
        LR"(say "hi")",
        LR"(")",
        LR"("")",
        LR"(\")",
        LR"(trailing\)",
        LR"(C:\dir with space\)",
        LR"(\\server\share\)",
        LR"(a\\b)",
        LR"(a\\"b c)",
        LR"(a"b c"d)",
        L"\u00fcnic\u00f6de \U0001F996 \u2014 \u00d7",
    };
    const auto started = start_process(program, args);
    ASSERT_TRUE(started) << started.error();

    // The child records its own path first, so the expected list starts with the program.
    std::vector<std::string> expected{utf8(program.native())};
    for (const auto& arg : args) expected.push_back(utf8(arg));
    EXPECT_EQ(testing::wait_for_record(record), expected);
}

}  // namespace
}  // namespace tarv::launcher
