/*
 * Pairs the window's X11 id with GLFW's display connection, since Xlib calls on the window need
 * both.
 */
#include "overlay/shell/native_handle.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace tarv {

NativeWindow native_handle(GLFWwindow* window) {
    return NativeWindow{static_cast<std::uintptr_t>(glfwGetX11Window(window)), glfwGetX11Display()};
}

}  // namespace tarv
