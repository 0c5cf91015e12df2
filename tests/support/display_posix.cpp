#include "tests/support/display.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tarv::test {

bool display_available() {
    if (std::getenv("DISPLAY") == nullptr) return false;
    if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null") != 0) return false;
    // A test that skipped because Xvfb was busy would hide what it checks.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (std::system("xdpyinfo >/dev/null 2>&1") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

}  // namespace tarv::test
