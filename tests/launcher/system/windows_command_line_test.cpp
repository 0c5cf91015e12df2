/*
 * Checks how a program path and its arguments are joined into one Windows command line, so that
 * the usual argument rules split it back into the same arguments. Each row of one table holds the
 * arguments and the exact line expected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/system/windows_command_line.hpp"

namespace tarv::launcher {
namespace {

// The rows go from plain arguments to backslashes before quotes. For a\"b the one backslash is
// doubled and the quote gets its own, giving three backslashes and a quote.
TEST(WindowsCommandLine, QuotesSoTheArgumentsSurvive) {
    const struct {
        std::vector<std::wstring> args;
        std::wstring expected;
    } cases[] = {
        {{L"--overlay"}, LR"("C:\Tarv Overlay\o.exe" --overlay)"},
        {{L"--windowed", L"--mock"}, LR"("C:\Tarv Overlay\o.exe" --windowed --mock)"},
        {{L""}, LR"("C:\Tarv Overlay\o.exe" "")"},
        {{L"two words", L"tab\there"}, L"\"C:\\Tarv Overlay\\o.exe\" \"two words\" \"tab\there\""},
        {{LR"(say "hi")"}, LR"("C:\Tarv Overlay\o.exe" "say \"hi\"")"},
        // Backslashes are literal unless a quote follows them.
        {{LR"(C:\dir\)", LR"(a\\b)"}, LR"("C:\Tarv Overlay\o.exe" C:\dir\ a\\b)"},
        {{LR"(C:\my dir\)"}, LR"("C:\Tarv Overlay\o.exe" "C:\my dir\\")"},
        {{LR"(a\"b)"}, LR"("C:\Tarv Overlay\o.exe" "a\\\"b")"},
        {{LR"(a\\"b c)"}, LR"("C:\Tarv Overlay\o.exe" "a\\\\\"b c")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_command_line(LR"(C:\Tarv Overlay\o.exe)", c.args), c.expected);
    }
}

}  // namespace
}  // namespace tarv::launcher
