#pragma once
// The global hot-key facility: one manager per process, created on the GUI
// thread and kept until the process ends. Keys are registered while the game
// is in front and given back to other programs otherwise. Presses land in a
// process-wide queue that the frame loop drains without waiting.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/key_binding.hpp"
#include "common/result.hpp"

namespace tarv {

struct HotkeyEvent {
    std::uint32_t id = 0;
    bool pressed = true;
};

class HotkeyManager {
public:
    virtual ~HotkeyManager() = default;
    // Takes the combination from every other application; holding it down
    // gives one press. Fails when another program holds it.
    virtual Status register_hotkey(std::uint32_t modifiers, std::uint32_t key) = 0;
    // Gives the combination back to the other applications; nothing when it
    // is not registered.
    virtual void unregister_hotkey(std::uint32_t modifiers, std::uint32_t key) = 0;
    // Never waits.
    virtual std::optional<HotkeyEvent> try_next_event() = 0;
};

// The process's manager, created by the first call (on the GUI thread) and
// never released.
Result<HotkeyManager*> open_hotkey_manager();

// This platform's manager; open_hotkey_manager calls it once.
Result<std::unique_ptr<HotkeyManager>> create_native_hotkey_manager();

// The process-wide event queue; safe from any thread.
void push_hotkey_event(HotkeyEvent event);
std::optional<HotkeyEvent> pop_hotkey_event();

}  // namespace tarv
