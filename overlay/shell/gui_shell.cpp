#include "overlay/shell/gui_shell.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>


#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "overlay/shell/gl.hpp"
#include "overlay/shell/native_handle.hpp"
#include "overlay/shell/presented_frame.hpp"
#include "overlay/shell/startup_trace.hpp"
#include "overlay/native/window_control.hpp"

namespace tarv {
namespace {

using Clock = std::chrono::steady_clock;

// GLFW reports errors through a callback; the shell keeps the latest one so
// a failed call can say why.
std::string& last_glfw_error() {
    static std::string message;
    return message;
}

void on_glfw_error(int code, const char* description) {
    last_glfw_error() = fmt::format("{} (GLFW error {:#x})", description ? description : "unknown", code);
}

std::unexpected<ShellError> shell_failure(std::string_view what) {
    const std::string& cause = last_glfw_error();
    return std::unexpected(ShellError{false, cause.empty() ? std::string(what) : fmt::format("{}: {}", what, cause)});
}

// Backend state in one record, reachable from GLFW callbacks through the
// window's user pointer.
struct ShellState {
    GLFWwindow* window = nullptr;
    float scale = 1.0f;
    bool f1_pressed = false;  // since the last frame
    bool shift_held = false;
    std::optional<Clock::time_point> repaint_at;
    std::optional<ShellError> failure;
    // Set by every input callback; a wake-up without input (a waker call)
    // runs only the app's between-frames work.
    bool input_seen = false;
    // The window's pixels or a texture changed behind ImGui's back: the next
    // frame is presented even if it draws the same as the last.
    bool picture_stale = true;
    struct Texture {
        std::string name;
        int width = 0;
    };
    std::map<TextureId, Texture> textures;
};

ShellState* state_of(GLFWwindow* window) { return static_cast<ShellState*>(glfwGetWindowUserPointer(window)); }

void note_input(GLFWwindow* window) {
    if (ShellState* state = state_of(window)) state->input_seen = true;
}

void on_key(GLFWwindow* window, int key, int, int action, int mods) {
    note_input(window);
    ShellState* state = state_of(window);
    if (state != nullptr && key == GLFW_KEY_F1 && action == GLFW_PRESS) {
        state->f1_pressed = true;
        state->shift_held = (mods & GLFW_MOD_SHIFT) != 0;
    }
}

// Installed before ImGui's backend, which chains to the ones it also uses.
void install_input_callbacks(GLFWwindow* window) {
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { note_input(w); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { note_input(w); });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { note_input(w); });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
        note_input(w);
        if (ShellState* state = state_of(w)) state->picture_stale = true;
    });
}

class GlfwFrameHost final : public FrameHost {
public:
    explicit GlfwFrameHost(ShellState& state) : state_(state) {}

    bool f1_pressed() const override { return state_.f1_pressed; }
    bool shift_held() const override {
        return state_.shift_held || glfwGetKey(state_.window, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS ||
               glfwGetKey(state_.window, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS;
    }
    void close() override { glfwSetWindowShouldClose(state_.window, GLFW_TRUE); }
    void fail(ShellError error) override {
        if (!state_.failure) state_.failure = std::move(error);
        close();
    }
    void set_mouse_passthrough(bool on) override {
        // GLFW 3.3 has no passthrough of its own: the native window does it.
        if (!passthrough_control_) passthrough_control_ = open_window_control(native_window());
        if (passthrough_control_) passthrough_control_->set_mouse_passthrough(on);
    }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        state_.repaint_at = Clock::now() + delay;
    }
    NativeWindow native_window() const override { return native_handle(state_.window); }
    std::unique_ptr<NativeWindowControl> control_window(const NativeWindow& handle) override {
        return open_window_control(handle);
    }

private:
    ShellState& state_;
    std::unique_ptr<NativeWindowControl> passthrough_control_;
};

class GlResources final : public ShellResources {
public:
    explicit GlResources(ShellState& state) : state_(state) {}

    float content_scale() const override { return state_.scale; }

    std::function<void()> waker() override {
        // Posting an empty event is the one GLFW call any thread may make; the
        // shell outlives every caller because the app (and its decoder) is
        // destroyed before glfwTerminate.
        return [] { glfwPostEmptyEvent(); };
    }

    TextureId create_texture(std::string_view name, int width, int height) override {
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        state_.textures[id] = ShellState::Texture{std::string(name), width};
        return id;
    }

    void upload_rows(TextureId texture, int first_row, int rows, const std::uint8_t* rgba) override {
        const auto it = state_.textures.find(texture);
        if (it == state_.textures.end()) return;
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first_row, it->second.width, rows, GL_RGBA, GL_UNSIGNED_BYTE,
                        rgba);
        state_.picture_stale = true;
    }

    TextureId create_compressed_texture(std::string_view name, int width, int, int levels) override {
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
        // One level finer than the screen's footprint asks for: plain
        // trilinear filtering looks softer than the picture did before it had
        // mipmaps, and the finer level still does not alias.
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, -1.0f);
        state_.textures[id] = ShellState::Texture{std::string(name), width};
        return id;
    }

    Status upload_compressed_level(TextureId texture, int level, int width, int height,
                                   std::span<const std::uint8_t> blocks) override {
        const auto it = state_.textures.find(texture);
        if (it == state_.textures.end()) return fail(fmt::format("no texture {}", texture));
        // OpenGL 1.3: not exported by Windows' opengl32, so always looked up.
        if (compressed_tex_image_ == nullptr) {
            compressed_tex_image_ =
                reinterpret_cast<CompressedTexImage2D>(glfwGetProcAddress("glCompressedTexImage2D"));
            if (compressed_tex_image_ == nullptr) return fail("glCompressedTexImage2D is missing");
        }
        while (glGetError() != GL_NO_ERROR) {
        }
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        compressed_tex_image_(GL_TEXTURE_2D, level, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, width, height, 0,
                              static_cast<GLsizei>(blocks.size()), blocks.data());
        if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
            return fail(fmt::format("{}: level {} ({} x {}) of BC1 blocks refused (OpenGL error {:#x}; no S3TC "
                                    "support?)",
                                    it->second.name, level, width, height, error));
        }
        state_.picture_stale = true;
        return {};
    }

private:
#ifdef _WIN32
    using CompressedTexImage2D = void(__stdcall*)(GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei,
                                                  const void*);
#else
    using CompressedTexImage2D = void (*)(GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei, const void*);
#endif

    ShellState& state_;
    CompressedTexImage2D compressed_tex_image_ = nullptr;
};

// ImGui works in logical points: the platform backend reports pixels, so the
// display size and mouse are divided by the content scale and the renderer
// multiplies back through the framebuffer scale. Fonts are rasterised at the
// physical size and drawn at 1/scale, which keeps them sharp.
void to_logical_points(float scale) {
    if (scale == 1.0f) return;
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize.x /= scale;
    io.DisplaySize.y /= scale;
    io.DisplayFramebufferScale.x *= scale;
    io.DisplayFramebufferScale.y *= scale;
    if (ImGui::IsMousePosValid(&io.MousePos)) {
        io.MousePos.x /= scale;
        io.MousePos.y /= scale;
    }
}

std::optional<float> forced_content_scale() {
    if (const char* forced = std::getenv("OVERLAY_TEST_SCALE")) {
        const float value = std::strtof(forced, nullptr);
        if (value >= 0.5f && value <= 4.0f) return value;
    }
    return std::nullopt;
}

float monitor_content_scale(GLFWwindow* window) {
    if (auto forced = forced_content_scale()) return *forced;
    float x = 1.0f, y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

// The scale the window will most likely get, known before it exists.
float predicted_content_scale() {
    if (auto forced = forced_content_scale()) return *forced;
    float x = 1.0f, y = 1.0f;
    if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(primary, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

}  // namespace

std::expected<void, ShellError> run_gui_shell(const WindowOptions& options, const FontBuilder& fonts,
                                              const AppFactory& factory) {
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() != GLFW_TRUE) return shell_failure("cannot initialise the windowing system");

    // The process ends right after the shell returns, but a clean shutdown
    // keeps sanitizer runs quiet.
    struct Terminate {
        ~Terminate() { glfwTerminate(); }
    } terminate;

    // Fonts are rasterised while the window opens. The atlas outlives the GUI
    // context, which only borrows it, and no context exists until the thread
    // is joined, so ImGui's allocator is never shared between threads.
    const float font_scale = predicted_content_scale();
    auto atlas = std::make_unique<ImFontAtlas>();
    std::jthread font_thread;
    try {
        font_thread = std::jthread([&] { fonts(*atlas, font_scale); });
    } catch (const std::system_error&) {
        fonts(*atlas, font_scale);
    }

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_SAMPLES, 0);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, options.transparent_framebuffer ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, options.activate_on_creation ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUSED, options.activate_on_creation ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, options.visible_on_creation ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, options.always_on_top ? GLFW_TRUE : GLFW_FALSE);

    ShellState state;
    state.window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (state.window == nullptr) return shell_failure("cannot create the window");
    struct DestroyWindow {
        GLFWwindow* w;
        ~DestroyWindow() { glfwDestroyWindow(w); }
    } destroy_window{state.window};

    glfwMakeContextCurrent(state.window);
    glfwSwapInterval(1);
    glfwSetWindowUserPointer(state.window, &state);
    state.scale = monitor_content_scale(state.window);
    if (font_thread.joinable()) font_thread.join();
    if (state.scale != font_scale) fonts(*atlas, state.scale);

    if (options.mouse_passthrough) {
        GlfwFrameHost host(state);
        host.set_mouse_passthrough(true);
    }

    IMGUI_CHECKVERSION();
    ImGui::CreateContext(atlas.get());
    struct DestroyContext {
        ~DestroyContext() { ImGui::DestroyContext(); }
    } destroy_context;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the overlay keeps no toolkit memory between runs
    io.LogFilename = nullptr;
    io.FontGlobalScale = 1.0f / state.scale;

    // F1 presses are counted by our callback even when press and release
    // both fall between two frames.
    install_input_callbacks(state.window);
    if (!ImGui_ImplGlfw_InitForOpenGL(state.window, true)) return shell_failure("cannot start the GUI platform backend");
    struct ShutdownGlfwBackend {
        ~ShutdownGlfwBackend() { ImGui_ImplGlfw_Shutdown(); }
    } shutdown_glfw_backend;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return shell_failure("cannot start the OpenGL renderer");
    struct ShutdownGlBackend {
        ~ShutdownGlBackend() { ImGui_ImplOpenGL3_Shutdown(); }
    } shutdown_gl_backend;

    GlResources resources(state);
    auto app = factory(resources);
    if (!app) return std::unexpected(app.error());

    GlfwFrameHost host(state);
    PresentedFrame presented;
    bool poll_backend = true;
    double last_frame_time = 0.0;
    state.repaint_at = Clock::now();
    bool first_frame_drawn = false;
    while (glfwWindowShouldClose(state.window) == GLFW_FALSE) {
        const auto now = Clock::now();
        state.input_seen = false;
        if (state.repaint_at && *state.repaint_at > now) {
            glfwWaitEventsTimeout(std::chrono::duration<double>(*state.repaint_at - now).count());
        } else if (state.repaint_at) {
            glfwPollEvents();
        } else {
            glfwWaitEvents();
        }
        // Background work waits for the first frame, which must not wait for it.
        const bool wants_frame = first_frame_drawn && (*app)->between_frames(host);
        if (glfwWindowShouldClose(state.window) == GLFW_TRUE) break;
        // A frame runs when its time has come, on input, or when the app asks;
        // it then requests its own next repaint.
        if (!state.input_seen && !wants_frame && state.repaint_at && Clock::now() < *state.repaint_at) continue;
        state.repaint_at.reset();

        ImGui_ImplOpenGL3_NewFrame();
        // Everything the platform backend asks the windowing system (size,
        // focus, pointer; round trips to the server on X11) changes only with
        // an event. A frame on the timer alone keeps the last answers and
        // only moves the clock. The frame after an event asks once more: a
        // click whose press and release came together shows the press to
        // one frame and the release only to the next.
        if (state.input_seen || poll_backend) {
            ImGui_ImplGlfw_NewFrame();
            to_logical_points(state.scale);
        }
        poll_backend = state.input_seen;
        const double frame_time = glfwGetTime();
        io.DeltaTime = last_frame_time > 0.0 && frame_time > last_frame_time
                           ? static_cast<float>(frame_time - last_frame_time)
                           : 1.0f / 60.0f;
        last_frame_time = frame_time;
        ImGui::NewFrame();
        (*app)->frame(host);
        state.f1_pressed = false;
        state.shift_held = false;

        if (glfwWindowShouldClose(state.window) == GLFW_TRUE) {
            ImGui::EndFrame();
            break;
        }
        ImGui::Render();
        if (state.picture_stale) {
            presented.invalidate();
            state.picture_stale = false;
        }
        // The frame's work is done either way; only an unchanged picture is
        // not drawn and swapped again.
        ImDrawData& drawn = *ImGui::GetDrawData();
        if (!presented.changed(drawn)) continue;
        glViewport(0, 0, static_cast<GLsizei>(drawn.DisplaySize.x * drawn.FramebufferScale.x),
                   static_cast<GLsizei>(drawn.DisplaySize.y * drawn.FramebufferScale.y));
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(&drawn);
        glfwSwapBuffers(state.window);
        if (!first_frame_drawn) {
            trace_startup("first-frame");
            first_frame_drawn = true;
            // The font texture is on the GPU now; its CPU copies can go.
            io.Fonts->ClearTexData();
        }
    }
    app->reset();
    if (state.failure) return std::unexpected(std::move(*state.failure));
    return {};
}

}  // namespace tarv
