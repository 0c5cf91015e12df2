#pragma once
// The overlay's two bound keys, registered with the process's hot-key manager
// exactly while held.

#include <cstdint>
#include <map>
#include <string>

#include "common/key_binding.hpp"
#include "overlay/app/frame_decisions.hpp"
#include "overlay/native/hotkeys.hpp"
#include "overlay/views/header_text.hpp"

namespace tarv {

// Registers the two keys, printing a line for each on standard error:
// "[hotkey] {key} registered (id={id})" or "[hotkey] {key} FAILED: {error}".
// A key whose line would repeat the last one printed for it prints nothing
// (`last_lines`: identifier -> line), so a game that comes back again and
// again does not fill the console.
void register_overlay_hotkeys(HotkeyManager& manager, const KeyBinding& views, const KeyBinding& mode,
                              std::map<std::uint32_t, std::string>& last_lines);

class HeldKeys {
public:
    HeldKeys() = default;
    // Not held yet; `manager` outlives this.
    HeldKeys(HotkeyManager& manager, const KeyBinding& views, const KeyBinding& mode);

    // Registers both keys, or gives both back; only a change does anything.
    void hold(bool hold);
    bool held() const { return held_; }
    // Every press the manager reported since the last call.
    void take_presses(ToggleRequests& requests);
    // The two keys as the texts name them.
    const KeyNames& names() const { return names_; }

private:
    HotkeyManager* manager_ = nullptr;
    KeyBinding views_;
    KeyBinding mode_;
    KeyNames names_;
    bool held_ = false;
    std::map<std::uint32_t, std::string> outcomes_;  // identifier -> its last console line
};

}  // namespace tarv
