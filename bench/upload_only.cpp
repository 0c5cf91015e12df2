// The floor for the map's texture upload: one 8192 x 8192 RGBA8 texture in a
// hidden OpenGL 3.3 context.
//   bench-upload full     one glTexImage2D from a full-size buffer (time)
//   bench-upload striped  storage, then 2 MiB stripes from one small buffer:
//                         the memory floor of context + texture
// Prints "upload <mode> <seconds>".

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

// GLFW's header, through gl.hpp, brings the OpenGL 1.x declarations.
#include "overlay/shell/gl.hpp"

int main(int argc, char** argv) {
    const bool striped = argc > 1 && std::strcmp(argv[1], "striped") == 0;
    constexpr int SIDE = 8192;
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "upload", nullptr, nullptr);
    if (window == nullptr) return 1;
    glfwMakeContextCurrent(window);

    std::vector<unsigned char> pixels(striped ? static_cast<std::size_t>(SIDE) * 64 * 4
                                              : static_cast<std::size_t>(SIDE) * SIDE * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const auto start = std::chrono::steady_clock::now();
    if (striped) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, SIDE, SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        for (int row = 0; row < SIDE; row += 64) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, SIDE, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        }
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, SIDE, SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    glFinish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("upload %s %.3f\n", striped ? "striped" : "full", seconds);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
