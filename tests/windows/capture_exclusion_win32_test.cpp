// Keeping a real window out of captures, through the same call the overlay
// makes. Wine cannot show the effect (it has no capture to leave a window
// out of): there the call must at least reach user32 for the real window and
// come back as one line.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "common/os_error.hpp"
#include "overlay/native/capture_exclusion.hpp"

namespace tarv {
namespace {

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(CaptureExclusionWin32, TheRealWindowIsMarked) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TarvCaptureTest";
    RegisterClassW(&window_class);
    const HWND hwnd = CreateWindowExW(0, L"TarvCaptureTest", L"Tarv capture test", WS_POPUP, 0, 0, 320, 200, nullptr,
                                      nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr) << "CreateWindowExW failed with " << GetLastError() << " (no display?)";

    const Status done = exclude_from_capture(NativeWindow{reinterpret_cast<std::uintptr_t>(hwnd), nullptr});
    DWORD affinity = 0xFFFFFFFF;
    const bool read = GetWindowDisplayAffinity(hwnd, &affinity);
    if (under_wine()) {
        // Wine 8 has both calls as stubs: setting fails as Windows does
        // without desktop composition, reading answers "no affinity".
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), "SetWindowDisplayAffinity: " + os_error_text(ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_TRUE(read);
        EXPECT_EQ(affinity, static_cast<DWORD>(WDA_NONE));
    } else {
        EXPECT_TRUE(done.has_value()) << done.error();
        EXPECT_TRUE(read);
        EXPECT_EQ(affinity, static_cast<DWORD>(WDA_EXCLUDEFROMCAPTURE));
    }
    DestroyWindow(hwnd);
}

}  // namespace
}  // namespace tarv
