/*
 * Turns system-wide key combinations into queued events through a hidden window. Registering a
 * combination gives it a small native number, the system sends that number back in WM_HOTKEY, and
 * the window procedure translates it to the shared identifier and pushes the event. Draining first
 * dispatches waiting messages, then pops one event. Registration, draining and window creation
 * belong on one thread, because PeekMessageW sees only messages for windows of the calling thread.
 */
#include <windows.h>

#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "overlay/native/hotkeys.hpp"

namespace tarv {
namespace {

constexpr wchar_t WINDOW_CLASS[] = L"TarvOverlayHotkeys";

// The system's hot-key service on a hidden message-only window of the GUI
// thread: the shell's message loop dispatches WM_HOTKEY to it, and the drain
// dispatches any that are still waiting.
class Win32HotkeyManager final : public HotkeyManager {
public:
    explicit Win32HotkeyManager(HWND window) : window_(window) {
        // The static window procedure has no object of its own; it finds this one through the
        // window's user data.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    Status register_hotkey(std::uint32_t modifiers, std::uint32_t key) override {
        if (!is_known_key(key)) return fail(fmt::format("key {} is not supported", key));
        if ((modifiers & ~HOTKEY_MODIFIERS) != 0) {
            return fail(fmt::format("modifiers {:#x} are not supported", modifiers));
        }
        const std::uint32_t id = hotkey_id(modifiers, key);
        // Registering a held combination again succeeds without a second system call.
        if (registered_.contains(id)) return {};
        // The system wants identifiers below 0xC000; ours are larger, so
        // each combination gets a small one that maps back, kept for when it
        // is registered again.
        auto [slot, added] = native_ids_.try_emplace(id, static_cast<int>(ids_.size()) + 1);
        // The number was taken from the size before this push, so the first combination gets 1 and
        // sits at index 0, the second gets 2 and sits at index 1.
        if (added) ids_.push_back(id);
        // On failure the number stays assigned but the combination is not marked registered, so a
        // later attempt reuses the number and asks the system again.
        if (!RegisterHotKey(window_, slot->second, native_modifiers(modifiers), virtual_key(key))) {
            return fail(last_os_error());
        }
        registered_.insert(id);
        return {};
    }

    void unregister_hotkey(std::uint32_t modifiers, std::uint32_t key) override {
        const std::uint32_t id = hotkey_id(modifiers, key);
        if (registered_.erase(id) == 0) return;
        // The lookup cannot miss: an identifier enters registered_ only after native_ids_ has it,
        // and native_ids_ is never erased from.
        UnregisterHotKey(window_, native_ids_.at(id));
    }

    std::optional<HotkeyEvent> try_next_event() override {
        // The filter takes hot-key messages for this window alone and leaves other messages to the
        // shell's loop.
        MSG message;
        while (PeekMessageW(&message, window_, WM_HOTKEY, WM_HOTKEY, PM_REMOVE)) DispatchMessageW(&message);
        return pop_hotkey_event();
    }

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_HOTKEY) {
            auto* self = reinterpret_cast<Win32HotkeyManager*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            const auto native_id = static_cast<std::size_t>(wparam);
            // Numbers start at 1, so 0 and anything past the table are dropped before the
            // subtraction below can index out of range.
            if (self != nullptr && native_id >= 1 && native_id <= self->ids_.size()) {
                // WM_HOTKEY reports presses only, so no release event is pushed here.
                push_hotkey_event(HotkeyEvent{self->ids_[native_id - 1], true});
            }
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

private:
    static UINT native_modifiers(std::uint32_t modifiers) {
        // Without this flag, holding the keys down would send repeated WM_HOTKEY messages.
        UINT native = MOD_NOREPEAT;
        if ((modifiers & HOTKEY_SHIFT) != 0) native |= MOD_SHIFT;
        if ((modifiers & HOTKEY_CTRL) != 0) native |= MOD_CONTROL;
        if ((modifiers & HOTKEY_ALT) != 0) native |= MOD_ALT;
        if ((modifiers & HOTKEY_SUPER) != 0) native |= MOD_WIN;
        return native;
    }

    // Letters and digits are their own virtual keys.
    static UINT virtual_key(std::uint32_t key) {
        // The function keys run consecutively in both numberings: F3 is 2 past F1, giving VK_F1 +
        // 2.
        if (key >= HOTKEY_KEY_F1 && key <= HOTKEY_KEY_F12) return VK_F1 + (key - HOTKEY_KEY_F1);
        return key;
    }

    HWND window_;
    std::vector<std::uint32_t> ids_;  // by native identifier - 1
    std::map<std::uint32_t, int> native_ids_;
    std::set<std::uint32_t> registered_;
};

}  // namespace

Result<std::unique_ptr<HotkeyManager>> create_native_hotkey_manager() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Win32HotkeyManager::window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = WINDOW_CLASS;
    // A class left by an earlier call in this process is reused, not treated as an error.
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(fmt::format("cannot register the hot-key window class: {}", last_os_error()));
    }
    HWND window = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (window == nullptr) return fail(fmt::format("cannot create the hot-key window: {}", last_os_error()));
    return std::make_unique<Win32HotkeyManager>(window);
}

}  // namespace tarv
