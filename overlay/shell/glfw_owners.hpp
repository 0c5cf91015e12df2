#pragma once
// The shell's start-up as owners: each is made by a fallible `create()` and
// released by its destructor, so an early return undoes exactly what was
// done, in reverse order. Internal to the shell.

#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "overlay/shell/gui_shell.hpp"

struct GLFWwindow;
struct ImFontAtlas;

namespace tarv {

// A failure of the shell that names its step and GLFW's latest error.
std::unexpected<ShellError> shell_failure(std::string_view what);

// GLFW itself, initialised once for the run.
class GlfwSession {
public:
    static std::expected<GlfwSession, ShellError> create();
    GlfwSession(GlfwSession&& other) noexcept : live_(std::exchange(other.live_, false)) {}
    GlfwSession& operator=(GlfwSession&&) = delete;
    ~GlfwSession();

private:
    GlfwSession() = default;
    bool live_ = true;
};

// The native window with its OpenGL 3.3 core context, made current.
class ShellWindow {
public:
    static std::expected<ShellWindow, ShellError> create(const WindowOptions& options);
    ShellWindow(ShellWindow&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}
    ShellWindow& operator=(ShellWindow&&) = delete;
    ~ShellWindow();

    GLFWwindow* get() const { return window_; }

private:
    explicit ShellWindow(GLFWwindow* window) : window_(window) {}
    GLFWwindow* window_ = nullptr;
};

// Fonts rasterised on a thread of their own while the window opens (about as
// long as opening the window). The atlas must outlive the GUI context, which
// only borrows it; no context exists until the thread is joined, so ImGui's
// allocator is never shared between threads.
class FontJob {
public:
    FontJob(const FontBuilder& fonts, float predicted_scale);
    // Joins the thread; rasterises again when the window got another scale.
    // The atlas, or why it could not be built.
    std::expected<RangedAtlas, ShellError> finish(float actual_scale);

private:
    const FontBuilder& fonts_;
    float scale_;
    RangedAtlas atlas_;
    Status built_;
    std::jthread thread_;
};

// The ImGui context over a borrowed atlas, with its GLFW and OpenGL 3
// backends. `install_callbacks` runs before the GLFW backend, which chains
// to the callbacks it finds.
class GuiContext {
public:
    static std::expected<std::unique_ptr<GuiContext>, ShellError> create(
        GLFWwindow* window, ImFontAtlas& atlas, float scale, const std::function<void(GLFWwindow*)>& install_callbacks);
    GuiContext(const GuiContext&) = delete;
    GuiContext& operator=(const GuiContext&) = delete;
    ~GuiContext();

private:
    GuiContext() = default;
    bool platform_backend_ = false;
    bool renderer_backend_ = false;
};

}  // namespace tarv
