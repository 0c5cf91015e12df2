#include <windows.h>

#include <string>

#include "common/utf8.hpp"
#include "overlay/native/game_window.hpp"

namespace tarv {
namespace {

// Asked on every wake-up rather than told through event hooks: the
// foreground window, the game window's title and minimised state are each
// one cheap call, and the window list is walked only while no game is known.
class Win32GameWatch final : public GameWatch {
public:
    Win32GameWatch(HWND overlay, std::wstring title_part) : overlay_(overlay), title_part_(std::move(title_part)) {}

    GameView look() override {
        GameView view;
        if (game_ != nullptr && !is_game(game_)) game_ = nullptr;
        if (game_ == nullptr) EnumWindows(&Win32GameWatch::visit, reinterpret_cast<LPARAM>(this));
        if (game_ == nullptr) return view;
        RECT r{};
        GetWindowRect(game_, &r);
        view.game = GameWindow{IsIconic(game_) != FALSE, ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top}};
        const HWND front = GetForegroundWindow();
        if (front == game_) {
            view.in_front = InFront::Game;
        } else if (front != nullptr && (front == overlay_ || own(front))) {
            view.in_front = InFront::Overlay;
        }
        return view;
    }

private:
    static BOOL CALLBACK visit(HWND window, LPARAM self) {
        auto* watch = reinterpret_cast<Win32GameWatch*>(self);
        if (!watch->is_game(window)) return TRUE;
        watch->game_ = window;
        return FALSE;
    }

    static bool own(HWND window) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        return pid == GetCurrentProcessId();
    }

    // A top-level window of another process, on the screen or minimised,
    // whose title holds the text.
    bool is_game(HWND window) const {
        if (!IsWindow(window) || own(window) || !IsWindowVisible(window)) return false;
        wchar_t title[512];
        const int length = GetWindowTextW(window, title, 512);
        if (length <= 0) return false;
        return std::wstring_view(title, static_cast<std::size_t>(length)).find(title_part_) != std::wstring_view::npos;
    }

    HWND overlay_;
    std::wstring title_part_;
    HWND game_ = nullptr;
};

}  // namespace

std::unique_ptr<GameWatch> open_game_watch(const NativeWindow& overlay, std::string title_part) {
    if (overlay.window == 0 || title_part.empty()) return nullptr;
    const auto wide = utf8_to_utf16(title_part);
    if (!wide) return nullptr;
    return std::make_unique<Win32GameWatch>(reinterpret_cast<HWND>(overlay.window),
                                            std::wstring(wide->begin(), wide->end()));
}

}  // namespace tarv
