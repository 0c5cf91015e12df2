// What a failed ImGui assert does; see tarv_imconfig.h.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "tarv_imconfig.h"

namespace tarv {

void imgui_assert_failed(const char* expression, const char* file, int line) {
#ifdef TARV_IMGUI_ASSERTS_FATAL
    std::fprintf(stderr, "[imgui] assertion failed: %s (%s:%d)\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
#else
    // Once per place: a failing check inside a draw call fails every frame.
    static std::mutex mutex;
    static std::set<std::pair<std::string, int>> reported;
    std::lock_guard lock(mutex);
    if (reported.size() >= 64 || !reported.emplace(file, line).second) return;
    std::fprintf(stderr, "[imgui] assertion failed, carrying on: %s (%s:%d)\n", expression, file, line);
    std::fflush(stderr);
#endif
}

}  // namespace tarv
