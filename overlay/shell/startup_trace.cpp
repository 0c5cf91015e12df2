/*
 * Prints timestamped start-up events to standard error while a flag is on. The flag is a plain
 * bool without synchronisation, so set it before other threads read it.
 */
#include "overlay/shell/startup_trace.hpp"

#include <chrono>
#include <cstdio>

namespace tarv {
namespace {

bool trace_enabled = false;

}  // namespace

void enable_startup_trace(bool on) { trace_enabled = on; }

void trace_startup(const char* event) {
    if (!trace_enabled) return;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::fprintf(stderr, "stamp %s %lld\n", event, static_cast<long long>(ns));
}

}  // namespace tarv
