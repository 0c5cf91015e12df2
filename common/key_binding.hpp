#pragma once
// A hot key as the player writes it ("F1", "Shift+F1", "Ctrl+Alt+M") and as
// the platforms register it: a modifier set and a key, whose identifier is
// modifiers * 65536 + key. The configuration reads it; the hot-key facility
// turns it into a Win32 virtual key or an X11 key symbol.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarv {

inline constexpr std::uint32_t HOTKEY_ALT = 0x001;
inline constexpr std::uint32_t HOTKEY_CTRL = 0x008;
inline constexpr std::uint32_t HOTKEY_SUPER = 0x040;
inline constexpr std::uint32_t HOTKEY_SHIFT = 0x200;
inline constexpr std::uint32_t HOTKEY_MODIFIERS = HOTKEY_ALT | HOTKEY_CTRL | HOTKEY_SUPER | HOTKEY_SHIFT;

// Key codes: F1 to F12 are 160 to 171; letters and digits are their
// upper-case ASCII codes.
inline constexpr std::uint32_t HOTKEY_KEY_F1 = 160;
inline constexpr std::uint32_t HOTKEY_KEY_F12 = 171;

constexpr std::uint32_t hotkey_id(std::uint32_t modifiers, std::uint32_t key) { return modifiers * 65536 + key; }

struct KeyBinding {
    std::uint32_t modifiers = 0;
    std::uint32_t key = HOTKEY_KEY_F1;

    std::uint32_t id() const { return hotkey_id(modifiers, key); }
    bool operator==(const KeyBinding&) const = default;
};

// True for the key codes above.
bool is_known_key(std::uint32_t key);

// "Ctrl+Alt+M": modifier and key names separated by "+", in any letter case;
// the modifiers are Ctrl (or Control), Alt, Shift and Super (or Win), the
// keys F1 to F12, A to Z and 0 to 9. Nothing for anything else.
std::optional<KeyBinding> parse_key_binding(std::string_view text);

// The binding as the console lines name it: modifiers in the order Ctrl,
// Alt, Shift, Super, then the key ("Shift+F1").
std::string key_binding_name(const KeyBinding& binding);

}  // namespace tarv
