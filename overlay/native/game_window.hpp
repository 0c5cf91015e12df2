#pragma once
// The game's window as the overlay follows it: found by a part of its title
// among the top-level windows (the overlay's own never count), whether it is
// minimised, where it lies, and which window is in front.

#include <memory>
#include <optional>
#include <string>

#include "overlay/native/native_window.hpp"
#include "overlay/native/window_control.hpp"

namespace tarv {

enum class InFront { Game, Overlay, Other };

struct GameWindow {
    bool minimised = false;
    ScreenRect rect;  // outer rectangle in screen pixels
    bool operator==(const GameWindow&) const = default;
};

struct GameView {
    std::optional<GameWindow> game;  // absent while no window has the title
    InFront in_front = InFront::Other;
    bool operator==(const GameView&) const = default;
};

class GameWatch {
public:
    virtual ~GameWatch() = default;
    // Cheap enough for every wake-up of the GUI thread: the window list is
    // searched again only while no game window is known or the known one is
    // gone or renamed.
    virtual GameView look() = 0;
};

// A watch for the top-level window whose title contains `title_part` (not
// empty), next to the overlay's window `overlay`; nothing when `overlay`
// names no window of this platform's kind.
std::unique_ptr<GameWatch> open_game_watch(const NativeWindow& overlay, std::string title_part);

}  // namespace tarv
