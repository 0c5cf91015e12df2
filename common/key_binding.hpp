#pragma once
// A hot key as the player writes it ("F1", "Shift+F1", "Ctrl+Alt+M") and as
// the platforms register it: a modifier set and a key, whose identifier is
// modifiers * 65536 + key. The configuration reads it; the hot-key facility
// turns it into a Win32 virtual key or an X11 key symbol.

#include <cstdint>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// Inline, so the configuration parser needs no other file of this room
// (the fuzz build compiles it on its own).
namespace key_binding_detail {

inline constexpr std::array<std::pair<std::string_view, std::uint32_t>, 6> MODIFIER_NAMES{{
    {"ctrl", HOTKEY_CTRL},
    {"control", HOTKEY_CTRL},
    {"alt", HOTKEY_ALT},
    {"shift", HOTKEY_SHIFT},
    {"super", HOTKEY_SUPER},
    {"win", HOTKEY_SUPER},
}};

// Printing order of the modifiers.
inline constexpr std::array<std::pair<std::string_view, std::uint32_t>, 4> MODIFIER_LABELS{{
    {"Ctrl", HOTKEY_CTRL},
    {"Alt", HOTKEY_ALT},
    {"Shift", HOTKEY_SHIFT},
    {"Super", HOTKEY_SUPER},
}};

inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

inline std::optional<std::uint32_t> key_code(std::string_view name) {
    if (name.size() == 1) {
        const char c = upper(name[0]);
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint32_t>(c);
        return std::nullopt;
    }
    if (name.size() > 3 || upper(name[0]) != 'F') return std::nullopt;
    std::uint32_t number = 0;
    for (const char c : name.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // "F01" is not a key name.
    if (name[1] == '0' || number < 1 || number > 12) return std::nullopt;
    return HOTKEY_KEY_F1 + number - 1;
}

}  // namespace key_binding_detail

// True for the key codes above.
inline bool is_known_key(std::uint32_t key) {
    return (key >= HOTKEY_KEY_F1 && key <= HOTKEY_KEY_F12) || (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
}

// "Ctrl+Alt+M": modifier and key names separated by "+", in any letter case;
// the modifiers are Ctrl (or Control), Alt, Shift and Super (or Win), the
// keys F1 to F12, A to Z and 0 to 9. Nothing for anything else.
inline std::optional<KeyBinding> parse_key_binding(std::string_view text) {
    KeyBinding binding{0, 0};
    while (true) {
        const std::size_t plus = text.find('+');
        const std::string_view part = text.substr(0, plus);
        if (part.empty()) return std::nullopt;
        if (plus == std::string_view::npos) {
            const auto key = key_binding_detail::key_code(part);
            if (!key) return std::nullopt;
            binding.key = *key;
            return binding;
        }
        const std::string name = key_binding_detail::lower(part);
        std::uint32_t modifier = 0;
        for (const auto& [known, bit] : key_binding_detail::MODIFIER_NAMES) {
            if (name == known) modifier = bit;
        }
        if (modifier == 0) return std::nullopt;
        binding.modifiers |= modifier;
        text.remove_prefix(plus + 1);
    }
}

// The binding as the console lines name it: modifiers in the order Ctrl,
// Alt, Shift, Super, then the key ("Shift+F1").
inline std::string key_binding_name(const KeyBinding& binding) {
    std::string name;
    for (const auto& [label, bit] : key_binding_detail::MODIFIER_LABELS) {
        if ((binding.modifiers & bit) != 0) {
            name += label;
            name += '+';
        }
    }
    if (binding.key >= HOTKEY_KEY_F1 && binding.key <= HOTKEY_KEY_F12) {
        name += 'F';
        name += std::to_string(binding.key - HOTKEY_KEY_F1 + 1);
    } else {
        name += static_cast<char>(binding.key);
    }
    return name;
}

}  // namespace tarv
