#pragma once
// Mouse passthrough for the shell's window. GLFW 3.3 has no hint for it, so
// each platform does it natively: on Windows with the layered and
// transparent extended styles, on X11 with an empty input shape.

#include "overlay/shell/gui_shell.hpp"

namespace tarv {

void set_native_passthrough(const NativeWindow& window, bool on);

}  // namespace tarv
