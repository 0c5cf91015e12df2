// The floor for "start to first frame": a bare GLFW + ImGui window that
// clears, draws one empty ImGui frame and swaps. With --idle-ms N it keeps
// doing so every 250 ms for N ms (the idle floor). With --like-overlay the
// window is what the overlay mode opens: transparent, undecorated, covering
// the primary monitor, so the floor pays for the same pixels.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "clock.hpp"

int main(int argc, char** argv) {
    long idle_ms = 0;
    bool like_overlay = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--idle-ms") == 0 && i + 1 < argc) {
            idle_ms = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--like-overlay") == 0) {
            like_overlay = true;
        } else {
            return 2;
        }
    }
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    int width = 960, height = 680;
    if (like_overlay) {
        glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
        const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
        if (mode != nullptr) {
            width = mode->width;
            height = mode->height;
        }
    }
    GLFWwindow* window = glfwCreateWindow(width, height, "bare", nullptr, nullptr);
    if (window == nullptr) return 1;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(idle_ms);
    bool first = true;
    do {
        glfwWaitEventsTimeout(first ? 0.0 : 0.25);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::Render();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (first) {
            glFinish();
            stamp("first-frame");
            first = false;
        }
    } while (std::chrono::steady_clock::now() < end);

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
