/*
 * Turns hot-key text into a modifier mask and key code, and back into text. Parsing takes the text
 * apart at each plus sign: every part but the last must name a modifier, and the last must name a
 * key. Printing uses its own table, so aliases and letter case come out in one spelling and order.
 */
#include "common/key_binding.hpp"

#include <array>
#include <utility>

namespace tarv {
namespace {

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 6> MODIFIER_NAMES{{
    {"ctrl", HOTKEY_CTRL},
    {"control", HOTKEY_CTRL},
    {"alt", HOTKEY_ALT},
    {"shift", HOTKEY_SHIFT},
    {"super", HOTKEY_SUPER},
    {"win", HOTKEY_SUPER},
}};

// Printing order of the modifiers.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 4> MODIFIER_LABELS{{
    {"Ctrl", HOTKEY_CTRL},
    {"Alt", HOTKEY_ALT},
    {"Shift", HOTKEY_SHIFT},
    {"Super", HOTKEY_SUPER},
}};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Needs a non-empty name, since name[0] is read unchecked; parse_key_binding refuses empty parts
// before calling.
std::optional<std::uint32_t> key_code(std::string_view name) {
    if (name.size() == 1) {
        const char c = upper(name[0]);
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint32_t>(c);
        return std::nullopt;
    }
    // Three characters at most leave one or two digits, so the number cannot overflow.
    if (name.size() > 3 || upper(name[0]) != 'F') return std::nullopt;
    std::uint32_t number = 0;
    for (const char c : name.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // "F01" is not a key name.
    if (name[1] == '0' || number < 1 || number > 12) return std::nullopt;
    // "F12" gives 160 + 12 - 1 = 171.
    return HOTKEY_KEY_F1 + number - 1;
}

}  // namespace

bool is_known_key(std::uint32_t key) {
    return (key >= HOTKEY_KEY_F1 && key <= HOTKEY_KEY_F12) || (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
}

std::optional<KeyBinding> parse_key_binding(std::string_view text) {
    KeyBinding binding{0, 0};
    while (true) {
        const std::size_t plus = text.find('+');
        const std::string_view part = text.substr(0, plus);
        // Refuses empty text, a leading or doubled plus, and a trailing one, as "Ctrl+" leaves
        // nothing for the key.
        if (part.empty()) return std::nullopt;
        if (plus == std::string_view::npos) {
            const auto key = key_code(part);
            if (!key) return std::nullopt;
            binding.key = *key;
            return binding;
        }
        const std::string name = lower(part);
        std::uint32_t modifier = 0;
        for (const auto& [known, bit] : MODIFIER_NAMES) {
            if (name == known) modifier = bit;
        }
        // Zero can stand for no match because every bit in the table is nonzero.
        if (modifier == 0) return std::nullopt;
        // A repeated modifier, as in "Ctrl+Control+M", sets the same bit again and changes
        // nothing.
        binding.modifiers |= modifier;
        text.remove_prefix(plus + 1);
    }
}

std::string key_binding_name(const KeyBinding& binding) {
    std::string name;
    for (const auto& [label, bit] : MODIFIER_LABELS) {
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
