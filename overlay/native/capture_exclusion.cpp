/*
 * Judges a build number alone, with no system call: 19041 and above give success, 19040 gives a
 * failure naming both builds.
 */
#include "overlay/native/capture_exclusion.hpp"

#include <fmt/format.h>

namespace tarv {

Status capture_exclusion_on_build(std::uint32_t build) {
    if (build >= FIRST_BUILD_EXCLUDING_CAPTURES) return {};
    return fail(
        fmt::format("needs Windows 10 version 2004 (build {}) or later; on build {} it would black out "
                    "the whole capture",
                    FIRST_BUILD_EXCLUDING_CAPTURES, build));
}

}  // namespace tarv
