#include "overlay/shell/gui_shell.hpp"

#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "overlay/shell/drawn_region.hpp"
#include "overlay/shell/frame_scheduler.hpp"
#include "overlay/shell/gl.hpp"
#include "overlay/shell/glfw_owners.hpp"
#include "overlay/shell/native_handle.hpp"
#include "overlay/shell/presented_frame.hpp"
#include "overlay/shell/startup_trace.hpp"
#include "overlay/native/game_window.hpp"
#include "overlay/native/window_control.hpp"

namespace tarv {
namespace {

using Clock = std::chrono::steady_clock;

// Backend state in one record, reachable from GLFW callbacks through the
// window's user pointer.
struct ShellState {
    GLFWwindow* window = nullptr;
    float scale = 1.0f;
    bool f1_pressed = false;  // since the last frame
    bool shift_held = false;
    FrameScheduler* scheduler = nullptr;  // once the app runs
    std::optional<ShellError> failure;
    // Set by every input callback; a wake-up without input (a waker call)
    // runs only the app's between-frames work.
    bool input_seen = false;
    // The window's pixels or a texture changed behind ImGui's back: the next
    // frame is presented even if it draws the same as the last.
    bool picture_stale = true;
    std::map<TextureId, std::string> texture_names;
    // How the fonts are built, and whether they must be built again before
    // the next frame (new characters, or a new content scale).
    FontBuilder fonts;
    bool fonts_stale = false;
    std::unique_ptr<FontAtlases> atlases;  // once the first build is in
    std::optional<float> new_scale;        // reported by GLFW, not yet applied
    std::optional<float> forced_scale;
    std::optional<float> later_scale;
    bool overlay_window = false;
    bool composited = true;  // as last seen by a frame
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

// A window moved to a monitor of another scale (or whose monitor changed its
// scale). The forced scale of tests is kept whatever the monitors say.
void on_content_scale(GLFWwindow* window, float x, float) {
    note_input(window);
    ShellState* state = state_of(window);
    if (state != nullptr && x > 0.0f && !state->forced_scale) state->new_scale = x;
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
    glfwSetWindowContentScaleCallback(window, on_content_scale);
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
        if (NativeWindowControl* control = own_control()) control->set_mouse_passthrough(on);
    }
    bool composited() override {
        NativeWindowControl* control = own_control();
        return control == nullptr || control->composited();
    }
    // The shell's own hold on its window, for what GLFW does not do.
    NativeWindowControl* own_control() {
        if (!control_) control_ = open_window_control(native_window());
        return control_.get();
    }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        if (state_.scheduler != nullptr) state_.scheduler->request_repaint_at(Clock::now() + delay);
    }
    NativeWindow native_window() const override { return native_handle(state_.window); }
    std::unique_ptr<NativeWindowControl> control_window(const NativeWindow& handle) override {
        return open_window_control(handle);
    }
    std::unique_ptr<GameWatch> watch_game(const std::string& title_part) override {
        return open_game_watch(native_window(), title_part);
    }
    void rebuild_fonts(FontBuilder fonts) override {
        state_.fonts = std::move(fonts);
        state_.fonts_stale = true;
    }

private:
    ShellState& state_;
    std::unique_ptr<NativeWindowControl> control_;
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

    TextureId create_compressed_texture(std::string_view name, int, int, int levels) override {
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
        state_.texture_names[id] = std::string(name);
        return id;
    }

    Status upload_compressed_level(TextureId texture, int level, int width, int height,
                                   std::span<const std::uint8_t> blocks) override {
        const auto it = state_.texture_names.find(texture);
        if (it == state_.texture_names.end()) return fail(fmt::format("no texture {}", texture));
        // OpenGL 1.3: not exported by Windows' opengl32, so always looked up.
        if (compressed_tex_image_ == nullptr) {
            compressed_tex_image_ =
                reinterpret_cast<CompressedTexImage2D>(glfwGetProcAddress("glCompressedTexImage2D"));
            if (compressed_tex_image_ == nullptr) return fail("glCompressedTexImage2D is missing");
        }
        while (glGetError() != GL_NO_ERROR) {}
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        compressed_tex_image_(GL_TEXTURE_2D, level, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, width, height, 0,
                              static_cast<GLsizei>(blocks.size()), blocks.data());
        if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
            return fail(
                fmt::format("{}: level {} ({} x {}) of BC1 blocks refused (OpenGL error {:#x}; no S3TC "
                            "support?)",
                            it->second, level, width, height, error));
        }
        state_.picture_stale = true;
        return {};
    }

private:
#ifdef _WIN32
    using CompressedTexImage2D = void(__stdcall*)(GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei, const void*);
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

float monitor_content_scale(GLFWwindow* window, std::optional<float> forced) {
    if (forced) return *forced;
    float x = 1.0f, y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

// The scale the window will most likely get, known before it exists.
float predicted_content_scale(std::optional<float> forced) {
    if (forced) return *forced;
    float x = 1.0f, y = 1.0f;
    if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(primary, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

// The atlas built anew by the current font builder at the current scale, and
// its texture replaced. Between frames only: ImGui locks the atlas while a
// frame is open, and the context takes its current font from the atlas again
// at the next frame's start. A build that fails keeps the fonts in use.
void rebuild_fonts_now(ShellState& state) {
    state.fonts_stale = false;
    if (!state.atlases->rebuild(state.fonts, state.scale)) return;
    ImGuiIO& io = ImGui::GetIO();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = &state.atlases->current();
    io.FontGlobalScale = 1.0f / state.scale;
    ImGui_ImplOpenGL3_CreateFontsTexture();
    io.Fonts->ClearTexData();
    state.picture_stale = true;
    trace_startup("fonts-rebuilt");
}

// One frame: the app's look ahead (fonts for what it will draw), ImGui's new
// frame, the app's frame, and the picture drawn and swapped when it differs
// from the last one presented. False when the app closed the window.
bool run_frame(ShellState& state, FrameScheduler& scheduler, PresentedFrame& presented, ShellApp& app,
               GlfwFrameHost& host, double& last_frame_time) {
    if (state.new_scale) {
        if (*state.new_scale != state.scale) {
            state.scale = *state.new_scale;
            state.fonts_stale = true;
            // The logical display size follows the scale: ask the backend.
            state.input_seen = true;
        }
        state.new_scale.reset();
    }
    app.before_frame(host);
    if (state.fonts_stale) rebuild_fonts_now(state);
    ImGui_ImplOpenGL3_NewFrame();
    if (scheduler.ask_backend(state.input_seen)) {
        ImGui_ImplGlfw_NewFrame();
        to_logical_points(state.scale);
    }
    ImGuiIO& io = ImGui::GetIO();
    const double frame_time = glfwGetTime();
    io.DeltaTime = last_frame_time > 0.0 && frame_time > last_frame_time
                       ? static_cast<float>(frame_time - last_frame_time)
                       : 1.0f / 60.0f;
    last_frame_time = frame_time;
    ImGui::NewFrame();
    app.frame(host);
    state.f1_pressed = false;
    state.shift_held = false;

    if (glfwWindowShouldClose(state.window) == GLFW_TRUE) {
        ImGui::EndFrame();
        return false;
    }
    ImGui::Render();
    if (state.overlay_window) {
        // Asked every frame, so a compositor that starts or ends is followed
        // by the next frame even when it draws the same picture.
        if (NativeWindowControl* control = host.own_control()) {
            const bool composited = control->composited();
            if (composited != state.composited) {
                state.composited = composited;
                state.picture_stale = true;
            }
            control->set_visible_region(composited ? std::nullopt
                                                   : std::optional(drawn_regions(*ImGui::GetDrawData())));
        }
    }
    if (state.picture_stale) {
        presented.invalidate();
        state.picture_stale = false;
    }
    // The frame's work is done either way; only an unchanged picture is not
    // drawn and swapped again.
    ImDrawData& drawn = *ImGui::GetDrawData();
    if (!presented.changed(drawn)) return true;
    glViewport(0, 0, static_cast<GLsizei>(drawn.DisplaySize.x * drawn.FramebufferScale.x),
               static_cast<GLsizei>(drawn.DisplaySize.y * drawn.FramebufferScale.y));
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&drawn);
    glfwSwapBuffers(state.window);
    if (!scheduler.first_frame_drawn()) {
        trace_startup("first-frame");
        scheduler.mark_first_frame_drawn();
        // The font texture is on the GPU now; its CPU copies can go.
        io.Fonts->ClearTexData();
        if (state.later_scale) state.new_scale = state.later_scale;
    }
    return true;
}

void wait_for_events(const FrameScheduler::Wait& wait) {
    switch (wait.kind) {
        case FrameScheduler::Wait::Kind::Poll: glfwPollEvents(); break;
        case FrameScheduler::Wait::Kind::Until:
            glfwWaitEventsTimeout(std::chrono::duration<double>(wait.until - Clock::now()).count());
            break;
        case FrameScheduler::Wait::Kind::Forever: glfwWaitEvents(); break;
    }
}

}  // namespace

std::expected<void, ShellError> run_gui_shell(const WindowOptions& options, const FontBuilder& fonts,
                                              const AppFactory& factory) {
    auto glfw = GlfwSession::create();
    if (!glfw) return std::unexpected(glfw.error());
    FontJob font_job(fonts, predicted_content_scale(options.forced_scale));
    auto window = ShellWindow::create(options);
    if (!window) return std::unexpected(window.error());
    if (options.overlay_window) prepare_overlay_window(native_handle(window->get()));

    ShellState state;
    state.window = window->get();
    state.fonts = fonts;
    glfwSetWindowUserPointer(state.window, &state);
    state.forced_scale = options.forced_scale;
    state.later_scale = options.later_scale;
    state.overlay_window = options.overlay_window;
    state.scale = monitor_content_scale(state.window, state.forced_scale);
    auto atlas = font_job.finish(state.scale);
    if (!atlas) return std::unexpected(atlas.error());
    state.atlases = std::make_unique<FontAtlases>(std::move(*atlas));
    if (options.mouse_passthrough) {
        GlfwFrameHost host(state);
        host.set_mouse_passthrough(true);
    }
    // F1 presses are counted by our callback even when press and release
    // both fall between two frames.
    auto gui = GuiContext::create(state.window, state.atlases->current(), state.scale, install_input_callbacks);
    if (!gui) return std::unexpected(gui.error());

    GlResources resources(state);
    auto app = factory(resources);
    if (!app) return std::unexpected(app.error());

    GlfwFrameHost host(state);
    PresentedFrame presented;
    FrameScheduler scheduler(Clock::now());
    state.scheduler = &scheduler;
    double last_frame_time = 0.0;
    while (glfwWindowShouldClose(state.window) == GLFW_FALSE) {
        state.input_seen = false;
        wait_for_events(scheduler.next_wait(Clock::now()));
        // A window stacked above the overlay is answered at once, not at the
        // next frame: a manager raises the game on every click it receives.
        if (state.overlay_window) {
            if (NativeWindowControl* control = host.own_control()) control->restack_if_covered();
        }
        // Off the screen: nothing is drawn, nor uploaded, until the app is
        // shown again.
        if (const auto pause = (*app)->paused_for(host)) {
            scheduler.pause_until(Clock::now() + *pause);
            continue;
        }
        scheduler.resume(Clock::now());
        const bool wants_frame = scheduler.first_frame_drawn() && (*app)->between_frames(host);
        if (glfwWindowShouldClose(state.window) == GLFW_TRUE) break;
        if (!scheduler.frame_due(state.input_seen, wants_frame, Clock::now())) continue;
        if (!run_frame(state, scheduler, presented, **app, host, last_frame_time)) break;
    }
    app->reset();
    state.fonts = nullptr;  // it may refer to the app
    if (state.failure) return std::unexpected(std::move(*state.failure));
    return {};
}

}  // namespace tarv
