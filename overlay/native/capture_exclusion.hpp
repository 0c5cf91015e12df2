#pragma once
// Keeping the overlay's window out of screen captures and streams, for
// players who stream: the map shows where a party stands. Windows 10 2004
// (build 19041) and later leave a window so marked out of every capture.
// Older builds read the same mark as "black in every capture", which would
// black out the whole stream, so there it is refused. X11 has no such mark.

#include <cstdint>

#include "common/result.hpp"
#include "overlay/native/native_window.hpp"

namespace tarv {

inline constexpr std::uint32_t FIRST_BUILD_EXCLUDING_CAPTURES = 19041;

// Whether a window on Windows build `build` can be kept out of captures;
// the one-line reason when not.
Status capture_exclusion_on_build(std::uint32_t build);

// Whether this system can keep a window out of captures; asked before any
// window exists.
Status capture_exclusion_available();

// Keeps `window` out of every capture from now on.
Status exclude_from_capture(const NativeWindow& window);

}  // namespace tarv
