/*
 * Joins the code that reports hot-key events to the loop that takes them, through one first-in,
 * first-out queue under a mutex, and keeps the process's single manager behind a function-local
 * pointer.
 */
#include "overlay/native/hotkeys.hpp"

#include <deque>
#include <mutex>

namespace tarv {
namespace {

struct EventQueue {
    std::mutex mutex;
    std::deque<HotkeyEvent> events;
};

EventQueue& event_queue() {
    // Built on the first call, so it exists however early an event is pushed.
    static EventQueue queue;
    return queue;
}

}  // namespace

void push_hotkey_event(HotkeyEvent event) {
    EventQueue& queue = event_queue();
    const std::lock_guard lock(queue.mutex);
    queue.events.push_back(event);
}

std::optional<HotkeyEvent> pop_hotkey_event() {
    EventQueue& queue = event_queue();
    const std::lock_guard lock(queue.mutex);
    if (queue.events.empty()) return std::nullopt;
    const HotkeyEvent event = queue.events.front();
    queue.events.pop_front();
    return event;
}

Result<HotkeyManager*> open_hotkey_manager() {
    // Deliberately never freed: releasing the manager would give the keys
    // back before the process ends.
    static HotkeyManager* manager = nullptr;
    if (manager != nullptr) return manager;
    auto created = create_native_hotkey_manager();
    // The pointer stays null after a failure, so a later call tries again.
    if (!created) return fail(created.error());
    manager = created->release();
    return manager;
}

}  // namespace tarv
