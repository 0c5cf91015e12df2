// A stand-in for the player at another program's window, for the tests:
//
//   tarv-window-probe TITLE texts        the texts of its visible controls that have one, in UTF-8
//   tarv-window-probe TITLE click TEXT   presses its button labelled TEXT
//   tarv-window-probe TITLE close        what its close box does
//
// Exit status 0 when done, 1 when no top-level window has that title (or no
// button that label), 2 for a wrong command line.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "common/utf8.hpp"

namespace {

std::string utf8(const std::wstring& text) {
    return tarv::utf16_to_utf8_lossy({reinterpret_cast<const char16_t*>(text.data()), text.size()});
}

// Asked of the control itself: GetWindowTextW gives another process only
// the captions of top-level windows.
std::wstring window_text(HWND window) {
    const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::vector<wchar_t> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
    const auto n = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    return std::wstring(text.data(), static_cast<std::size_t>(n > 0 ? n : 0));
}

std::vector<HWND> children(HWND window) {
    std::vector<HWND> found;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    HWND window = FindWindowW(nullptr, argv[1]);
    if (window == nullptr) return 1;
    const std::wstring command = argv[2];
    if (command == L"texts") {
        for (HWND child : children(window)) {
            const std::wstring text = window_text(child);
            if (!IsWindowVisible(child) || text.empty()) continue;
            std::printf("%s%s\n", utf8(text).c_str(), IsWindowEnabled(child) ? "" : " (disabled)");
        }
        return 0;
    }
    if (command == L"click" && argc == 4) {
        for (HWND child : children(window)) {
            if (window_text(child) != argv[3]) continue;
            SendMessageW(child, BM_CLICK, 0, 0);
            return 0;
        }
        return 1;
    }
    if (command == L"close") {
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    return 2;
}
