#pragma once
// The global hot-key facility: one manager per process, created on the GUI
// thread and kept until the process ends. Presses land in a process-wide
// queue that the frame loop drains without waiting.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/result.hpp"

namespace tarv {

inline constexpr std::uint32_t HOTKEY_SHIFT = 0x200;
inline constexpr std::uint32_t HOTKEY_KEY_F1 = 160;

constexpr std::uint32_t hotkey_id(std::uint32_t modifiers, std::uint32_t key) { return modifiers * 65536 + key; }

struct HotkeyEvent {
    std::uint32_t id = 0;
    bool pressed = true;
};

class HotkeyManager {
public:
    virtual ~HotkeyManager() = default;
    virtual Status register_hotkey(std::uint32_t modifiers, std::uint32_t key) = 0;
    virtual std::optional<HotkeyEvent> try_next_event() = 0;
};

}  // namespace tarv
