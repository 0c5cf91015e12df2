/*
 * Wraps the Win32 handle GLFW holds for a window; the second field, X11's display, stays null
 * here.
 */
#include "overlay/shell/native_handle.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3native.h>

namespace tarv {

NativeWindow native_handle(GLFWwindow* window) {
    return NativeWindow{reinterpret_cast<std::uintptr_t>(glfwGetWin32Window(window)), nullptr};
}

}  // namespace tarv
