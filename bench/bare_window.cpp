// The floor for "start to first frame": a bare GLFW + ImGui window that
// clears, draws one empty ImGui frame and swaps. With --idle-ms N it keeps
// doing so every 250 ms for N ms (the idle floor).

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
    if (argc == 3 && std::strcmp(argv[1], "--idle-ms") == 0) idle_ms = std::atol(argv[2]);
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(960, 680, "bare", nullptr, nullptr);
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
