#include "launcher/system/windows_command_line.hpp"

namespace tarv::launcher {
namespace {

void append_quoted(std::wstring& out, std::wstring_view arg) {
    const bool plain = !arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos;
    if (plain) {
        out.append(arg);
        return;
    }
    out.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are doubled and the quote escaped.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Backslashes before the closing quote are doubled so it stays a quote.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
}

}  // namespace

std::wstring windows_command_line(std::wstring_view program, std::span<const std::wstring> args) {
    // The program name is parsed by simpler rules (no escapes): a path cannot
    // hold a quote, so plain quoting is exact.
    std::wstring out;
    out.push_back(L'"');
    out.append(program);
    out.push_back(L'"');
    for (const auto& arg : args) {
        out.push_back(L' ');
        append_quoted(out, arg);
    }
    return out;
}

}  // namespace tarv::launcher
