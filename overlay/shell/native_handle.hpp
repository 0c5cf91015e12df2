#pragma once
// The native handle behind a GLFW window; one file per platform.

#include "overlay/native/native_window.hpp"

struct GLFWwindow;

namespace tarv {

NativeWindow native_handle(GLFWwindow* window);

}  // namespace tarv
