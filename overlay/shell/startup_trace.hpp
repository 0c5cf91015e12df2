#pragma once
// Start-up milestones for bench/startup: with OVERLAY_TRACE_STARTUP=1 in the
// environment, each milestone prints "stamp {event} {ns since 1970}" on
// standard error so the benchmark can compare it with its own clock.

namespace tarv {

void trace_startup(const char* event);

}  // namespace tarv
