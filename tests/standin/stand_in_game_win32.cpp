// tarv-stand-in-game.exe [--title TEXT] [--geometry X Y WIDTH HEIGHT] [--switch-to TITLE]
// A window standing in for the game: a landscape picture under the given
// title. Prints "window {handle}" once it is shown, then "key {name}" for
// each key press it receives, and ends when its window is closed. With
// --switch-to, the G key brings the window titled TITLE to the front, as a
// click on the taskbar does (there is no task bar under Wine without a
// window manager).

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring g_title = L"The Tarv (stand-in game)";
std::wstring g_switch_to;

int mix(int a, int b, int i, int n) { return a + (b - a) * i / (n > 0 ? n : 1); }

void fill(HDC dc, int x, int y, int w, int h, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    RECT r{x, y, x + w, y + h};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// A plain in the evening: sky, grass, a lake and the sun.
void paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    const int width = client.right, height = client.bottom, horizon = height * 55 / 100;
    for (int y = 0; y < horizon; y += 4) {
        fill(dc, 0, y, width, 4, RGB(mix(38, 214, y, horizon), mix(66, 160, y, horizon), mix(112, 118, y, horizon)));
    }
    for (int y = horizon; y < height; y += 4) {
        const int n = height - horizon;
        fill(dc, 0, y, width, 4,
             RGB(mix(96, 52, y - horizon, n), mix(128, 84, y - horizon, n), mix(60, 40, y - horizon, n)));
    }
    HBRUSH lake = CreateSolidBrush(RGB(64, 110, 150));
    HGDIOBJ old = SelectObject(dc, lake);
    Ellipse(dc, width / 8, horizon + height / 8, width / 8 + width / 3, horizon + height / 8 + height / 7);
    SelectObject(dc, old);
    DeleteObject(lake);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    TextOutW(dc, width - 260, height - 30, g_title.c_str(), static_cast<int>(g_title.size()));
    EndPaint(window, &ps);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_PAINT: paint(window); return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            wchar_t name[64] = {};
            GetKeyNameTextW(static_cast<LONG>(lparam), name, 64);
            std::printf("key %ls\n", name);
            std::fflush(stdout);
            if (wparam == 'G' && !g_switch_to.empty()) {
                if (HWND other = FindWindowW(nullptr, g_switch_to.c_str())) SetForegroundWindow(other);
            }
            break;
        }
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int x = 0, y = 0, width = 1280, height = 800;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--title" && i + 1 < argc) {
            g_title = argv[++i];
        } else if (arg == L"--switch-to" && i + 1 < argc) {
            g_switch_to = argv[++i];
        } else if (arg == L"--geometry" && i + 4 < argc) {
            x = _wtoi(argv[++i]);
            y = _wtoi(argv[++i]);
            width = _wtoi(argv[++i]);
            height = _wtoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: tarv-stand-in-game [--title TEXT] [--geometry X Y WIDTH HEIGHT]\n");
            return 2;
        }
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    window_class.lpszClassName = L"TarvStandInGame";
    RegisterClassExW(&window_class);
    HWND window = CreateWindowExW(0, L"TarvStandInGame", g_title.c_str(), WS_OVERLAPPEDWINDOW, x, y, width, height,
                                  nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "cannot create the window (error %lu)\n", GetLastError());
        return 1;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    UpdateWindow(window);
    std::printf("window %llu\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
