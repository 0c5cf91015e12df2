#include "overlay/shell/startup_trace.hpp"

#include <chrono>
#include <cstdio>

#include "common/env.hpp"

namespace tarv {

void trace_startup(const char* event) {
    static const bool enabled = env_var("OVERLAY_TRACE_STARTUP") == "1";
    if (!enabled) return;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::fprintf(stderr, "stamp %s %lld\n", event, static_cast<long long>(ns));
}

}  // namespace tarv
