/*
 * Registers the overlay's two bound keys while they are held and turns their events into toggle
 * requests. The last console line per key outlives each release, so holding again prints only
 * changed outcomes.
 */
#include "overlay/app/held_keys.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace tarv {

void register_overlay_hotkeys(HotkeyManager& manager, const KeyBinding& views, const KeyBinding& mode,
                              std::map<std::uint32_t, std::string>& last_lines) {
    for (const KeyBinding& key : {views, mode}) {
        const auto ok = manager.register_hotkey(key.modifiers, key.key);
        std::string line = ok ? fmt::format("[hotkey] {} registered (id={})\n", key_binding_name(key), key.id())
                              : fmt::format("[hotkey] {} FAILED: {}\n", key_binding_name(key), ok.error());
        // Keyed by identifier, so registered, registered, FAILED for one key prints two lines: the
        // repeat is skipped.
        std::string& last = last_lines[key.id()];
        if (line == last) continue;
        fmt::print(stderr, "{}", line);
        last = std::move(line);
    }
    // The Windows C runtime buffers a redirected stderr until the process
    // ends; whoever reads these lines wants them now.
    std::fflush(stderr);
}

HeldKeys::HeldKeys(HotkeyManager& manager, const KeyBinding& views, const KeyBinding& mode)
    : manager_(&manager), views_(views), mode_(mode), names_(key_names(views, mode)) {}

void HeldKeys::hold(bool hold) {
    if (hold == held_) return;
    // Set whatever registration returns: a key that failed is tried again only after hold(false)
    // and a new hold(true).
    held_ = hold;
    if (hold) {
        register_overlay_hotkeys(*manager_, views_, mode_, outcomes_);
        return;
    }
    manager_->unregister_hotkey(views_.modifiers, views_.key);
    manager_->unregister_hotkey(mode_.modifiers, mode_.key);
}

// Drains the manager's queue; passing the bound identifiers matters, as the defaults match only F1
// and Shift+F1.
void HeldKeys::take_presses(ToggleRequests& requests) {
    while (auto event = manager_->try_next_event()) requests.add_hotkey(*event, views_.id(), mode_.id());
}

}  // namespace tarv
