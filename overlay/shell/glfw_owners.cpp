/*
 * Brings up GLFW, the window with its OpenGL context, the font atlas and the ImGui context, and
 * takes them down again. The session must exist before the window, and the window's context must
 * be current before the GUI backends start. Failures of GLFW and of the backends pass through one
 * stored error message, while font failures carry the builder's own text.
 */
#include "overlay/shell/glfw_owners.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

namespace tarv {
namespace {

// GLFW reports errors through a callback; the shell keeps the latest one so
// a failed call can say why.
std::string& last_glfw_error() {
    static std::string message;
    return message;
}

void on_glfw_error(int code, const char* description) {
    last_glfw_error() = fmt::format("{} (GLFW error {:#x})", description ? description : "unknown", code);
}

}  // namespace

std::unexpected<ShellError> shell_failure(std::string_view what) {
    const std::string& cause = last_glfw_error();
    return std::unexpected(ShellError::shell(cause.empty() ? std::string(what) : fmt::format("{}: {}", what, cause)));
}

std::expected<GlfwSession, ShellError> GlfwSession::create() {
    // Set before glfwInit, which GLFW allows, so that a failed initialisation already has its
    // cause recorded.
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() != GLFW_TRUE) return shell_failure("cannot initialise the windowing system");
    return GlfwSession();
}

// The process ends right after the shell returns, but a clean shutdown keeps
// sanitizer runs quiet.
GlfwSession::~GlfwSession() {
    // Moving a session clears the flag in the source; without it the temporary returned by
    // create() would terminate GLFW at once.
    if (live_) glfwTerminate();
}

std::expected<ShellWindow, ShellError> ShellWindow::create(const WindowOptions& options) {
    // Hints apply to the next glfwCreateWindow, so all of them come first.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_SAMPLES, 0);
    // The requested size is in logical points: at scale 1.5, a width of 800 opens as 1200 pixels
    // where GLFW works in pixels.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, options.transparent_framebuffer ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, options.activate_on_creation ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUSED, options.activate_on_creation ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, options.visible_on_creation ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, options.always_on_top ? GLFW_TRUE : GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (window == nullptr) return shell_failure("cannot create the window");
    // The swap interval acts on the current context, so this call must precede it.
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    return ShellWindow(window);
}

ShellWindow::~ShellWindow() {
    if (window_ != nullptr) glfwDestroyWindow(window_);
}

FontJob::FontJob(const FontBuilder& fonts, float predicted_scale) : fonts_(fonts), scale_(predicted_scale) {
    try {
        // The thread writes through `this`, so the job must not move, nor `built_` be read, before
        // the join. `thread_` is the last member and is destroyed first, so an early return joins
        // before the atlas goes.
        thread_ = std::jthread([this] { built_ = atlas_.build(fonts_, scale_); });
    } catch (const std::system_error&) {
        built_ = atlas_.build(fonts_, scale_);  // no thread to be had: rasterise here
    }
}

// Call once, since success moves the atlas out. If 1.0 was predicted and the window got 1.5, the
// second build's result replaces the first, even a failed one.
std::expected<RangedAtlas, ShellError> FontJob::finish(float actual_scale) {
    if (thread_.joinable()) thread_.join();
    if (actual_scale != scale_) {
        scale_ = actual_scale;
        built_ = atlas_.build(fonts_, scale_);
    }
    if (!built_) return std::unexpected(ShellError::shell("cannot build the fonts: " + built_.error()));
    return std::move(atlas_);
}

std::expected<std::unique_ptr<GuiContext>, ShellError> GuiContext::create(
    GLFWwindow* window, ImFontAtlas& atlas, float scale, const std::function<void(GLFWwindow*)>& install_callbacks) {
    IMGUI_CHECKVERSION();
    std::unique_ptr<GuiContext> context(new GuiContext());
    // Passing an atlas keeps ownership with the caller; DestroyContext will not free it.
    ImGui::CreateContext(&atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the overlay keeps no toolkit memory between runs
    io.LogFilename = nullptr;
    // At scale 1.5, a 16-point font rasterised at 24 pixels is drawn at 24 / 1.5 = 16 points.
    io.FontGlobalScale = 1.0f / scale;

    install_callbacks(window);
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) return shell_failure("cannot start the GUI platform backend");
    context->platform_backend_ = true;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return shell_failure("cannot start the OpenGL renderer");
    context->renderer_backend_ = true;
    return context;
}

// The flags limit shutdown to backends that started. Both keep their data in the ImGui context, so
// it goes last, and the renderer still needs the window's OpenGL context.
GuiContext::~GuiContext() {
    if (renderer_backend_) ImGui_ImplOpenGL3_Shutdown();
    if (platform_backend_) ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
}

}  // namespace tarv
