#pragma once
// Start-up milestones for bench/startup: once enabled (OVERLAY_TRACE_STARTUP=1
// at start-up), each milestone prints "stamp {event} {ns since 1970}" on
// standard error so the benchmark can compare it with its own clock.

namespace tarv {

// Before any thread starts.
void enable_startup_trace(bool on);
void trace_startup(const char* event);

}  // namespace tarv
