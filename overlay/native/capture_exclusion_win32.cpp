/*
 * Reads the running system's build number and leaves the verdict to capture_exclusion_on_build.
 * Marking a window is a separate call that does not repeat the check, so
 * capture_exclusion_available has to be asked first.
 */
#include <windows.h>

#include <string>

#include "common/os_error.hpp"
#include "overlay/native/capture_exclusion.hpp"

namespace tarv {

static_assert(WDA_EXCLUDEFROMCAPTURE == 0x11);

Status capture_exclusion_available() {
    // RtlGetVersion tells the real build; GetVersionEx answers what the
    // program's manifest claims to support.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // ntdll is mapped into every Windows process, so its handle is looked up without taking a
    // reference that would need freeing.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get_version =
        ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    if (get_version == nullptr) return fail("the Windows version cannot be read: no RtlGetVersion in ntdll");
    OSVERSIONINFOW info{};
    // RtlGetVersion tells the structure's kind by this size, so it is set before the call.
    info.dwOSVersionInfoSize = sizeof info;
    if (const LONG status = get_version(&info); status != 0) {
        return fail("the Windows version cannot be read: RtlGetVersion failed with status " + std::to_string(status));
    }
    // Builds count on across versions: Windows 8.1 is 9600.
    return capture_exclusion_on_build(info.dwBuildNumber);
}

Status exclude_from_capture(const NativeWindow& window) {
    if (!SetWindowDisplayAffinity(reinterpret_cast<HWND>(window.window), WDA_EXCLUDEFROMCAPTURE)) {
        return fail("SetWindowDisplayAffinity: " + last_os_error());
    }
    return {};
}

}  // namespace tarv
