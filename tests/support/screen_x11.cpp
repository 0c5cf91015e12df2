/*
 * Drives an X display for tests by two routes: keyboard and pointer input and title searches run
 * xdotool through the shell, while pixels, window attributes and key grabs are read through Xlib.
 * Window ids travel between the helpers as text, from find_window to the Xlib helpers, which parse
 * them back into numbers. Most Xlib helpers share one connection, opened on first use, and an
 * error handler that records the last error instead of ending the process; capture_window opens a
 * connection of its own. The shared connection and the recorded error are plain globals without a
 * lock.
 */
#include "tests/support/screen.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace tarv::gui_test {
namespace {

// The exit status is dropped, so a shell that could not start, a failed command and one that
// printed nothing all give an empty string.
std::string run_capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
    return out;
}

// Wraps text in single quotes for the shell. A single quote inside closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// One connection for the helpers below: opening one per query makes a loaded
// server refuse connections, the overlay's among them. Errors are not fatal
// here: the windows looked at belong to other processes and may be gone.
// This Xvfb now and then drops a connection that comes right after another
// one closed; a client that cannot connect has done nothing, so it may try
// again.
constexpr int CONNECT_ATTEMPTS = 10;

// `args` goes into the shell command as it stands, so callers must quote free text first. Failures
// are retried up to ten times, 100 ms apart, and then dropped without a word: a caller learns of
// them only from the missing effect.
void xdotool(const std::string& args) {
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        if (std::system(("xdotool " + args + " 2>/dev/null").c_str()) == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Set by the handler below; hot_keys_free resets and reads it. Errors arrive asynchronously, so
// the value says something about a request only after an XSync.
int last_x_error = Success;

// Xlib's default handler ends the process on any error, such as reading a
// window that another process just unmapped.
void tolerate_x_errors() {
    // The static's initialiser runs once, so later calls cost nothing. The handler holds for the
    // whole process, and so also covers the separate connection in capture_window.
    static const bool installed = [] {
        XSetErrorHandler([](Display*, XErrorEvent* error) {
            last_x_error = error->error_code;
            return 0;
        });
        return true;
    }();
    (void)installed;
}

Display* shared_connection = nullptr;

// Callers must not close the result, since the next helper uses it again. A failed round of
// attempts is not remembered: the next call tries afresh, sleeping about a second in all before it
// returns null.
Display* connection() {
    if (shared_connection != nullptr) return shared_connection;
    tolerate_x_errors();
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        if (Display* opened = XOpenDisplay(nullptr)) return shared_connection = opened;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

}  // namespace

void forget_display() {
    // Left open: its server may be gone, and Xlib ends the process on any
    // use of a broken connection, closing included.
    shared_connection = nullptr;
}

std::filesystem::path screenshot_dir() {
    std::filesystem::path dir = std::filesystem::path(TARV_BIN_DIR) / ".." / "gui-shots";
    std::filesystem::create_directories(dir);
    return dir;
}

OverlayProcess::OverlayProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                               const std::filesystem::path& copy) {
    const std::filesystem::path exe = copy.empty() ? std::filesystem::path(TARV_BIN_DIR) / "tarv-overlay-poc" : copy;
    // Xvfb now and then refuses a connection opened right after another one
    // closed. A start that fails only because the display could not be
    // opened is the test machine's fault, not the overlay's: start again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        child_ = std::make_unique<test::ChildProcess>(exe, args, test::ChildOptions{env, /*with_display=*/true});
        if (!child_->start_error().empty()) return;
        // An overlay that started well is still running after 400 ms, which leaves `early` empty
        // and ends the loop. One that ended sooner for another reason, or with status 0, is kept
        // too, so the test can look at its status and output.
        const auto early = child_->wait_exit(400);
        const std::string err = child_->stderr_text();
        const bool display_refused = early && *early != 0 &&
                                     (err.find("Failed to open display") != std::string::npos ||
                                      err.find("cannot open the X display") != std::string::npos);
        if (!display_refused) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

OverlayProcess::~OverlayProcess() = default;

std::optional<int> OverlayProcess::wait_exit(int timeout_ms) { return child_->wait_exit(timeout_ms); }

const std::string& OverlayProcess::stderr_text() {
    // Read afresh on each call into the member, so a reference from an earlier call shows the new
    // text; copy it to compare two moments.
    err_ = child_->stderr_text();
    return err_;
}

const std::string& OverlayProcess::stdout_text() {
    out_ = child_->stdout_text();
    return out_;
}

std::optional<std::string> find_window(const std::string& title, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The time is checked before the search, so a timeout of 0 returns nothing without looking
    // once.
    while (std::chrono::steady_clock::now() < end) {
        std::string out = run_capture("xdotool search --name " + quote(title) + " 2>/dev/null");
        // xdotool prints one id per line: "123\n456\n" gives "123". Without a complete, non-empty
        // first line the search goes on.
        if (const auto nl = out.find('\n'); nl != std::string::npos && nl > 0) return out.substr(0, nl);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::optional<Screenshot> capture_window(const std::string& window_id, const std::filesystem::path& png_copy) {
    // Xlib rather than ImageMagick: a 32-bit (ARGB) window keeps its alpha.
    tolerate_x_errors();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    // Base 0 takes both decimal ids, as xdotool prints them, and hexadecimal ones with 0x.
    const Window window = std::stoul(window_id, nullptr, 0);
    XWindowAttributes attributes{};
    std::optional<Screenshot> shot;
    // Only a mapped window has pixels to read; a caller that polls asks again.
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable) {
        // The window can vanish between the attribute query and this call; the error is then
        // swallowed, the image is null and the result stays empty.
        XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image != nullptr) {
            shot.emplace();
            shot->width = attributes.width;
            shot->height = attributes.height;
            shot->pixels.reserve(static_cast<std::size_t>(shot->width) * shot->height);
            for (int y = 0; y < shot->height; ++y) {
                for (int x = 0; x < shot->width; ++x) {
                    const unsigned long p = XGetPixel(image, x, y);
                    // The casts keep the low byte of each shift: at depth 32, 0x80FF4020 gives r
                    // 0xFF, g 0x40, b 0x20, a 0x80. At other depths the top byte is no alpha, so
                    // the pixel counts as opaque.
                    shot->pixels.push_back(Pixel{
                        static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                        static_cast<std::uint8_t>(p),
                        attributes.depth == 32 ? static_cast<std::uint8_t>(p >> 24) : static_cast<std::uint8_t>(255)});
                }
            }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    if (shot) {
        // A PNG copy for people: written as PAM with alpha, converted by ImageMagick.
        const auto pam = png_copy.string() + ".pam";
        {
            // The inner block closes the stream, which flushes it, before convert reads the file.
            std::ofstream out(pam, std::ios::binary);
            out << "P7\nWIDTH " << shot->width << "\nHEIGHT " << shot->height
                << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
            // The channels are 8-bit character types, so the stream writes each as one raw byte,
            // not as digits.
            for (const Pixel& p : shot->pixels) out << p.r << p.g << p.b << p.a;
        }
        // The result is not checked: the screenshot is returned whether or not the PNG was made.
        std::system(("convert " + quote(pam) + " " + quote(png_copy.string()) + " 2>/dev/null").c_str());
        std::filesystem::remove(pam);
    }
    return shot;
}

// With --window, xdotool sends a synthetic event straight to that window, which does not set off
// key grabs; use type_key to test a hot key.
void send_key(const std::string& window_id, const std::string& key) {
    xdotool("key --window " + window_id + " " + quote(key));
}

void type_key(const std::string& key) { xdotool("key " + quote(key)); }
// The key stays down in the server after xdotool exits, so each call needs a matching key_up.
void key_down(const std::string& key) { xdotool("keydown " + quote(key)); }
void key_up(const std::string& key) { xdotool("keyup " + quote(key)); }

void move_pointer(int x, int y) { xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y)); }

void click_at(int x, int y) { xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }

unsigned long window_taking_pointer_at(int x, int y) {
    move_pointer(x, y);
    Display* display = connection();
    if (display == nullptr) return 0;
    Window root = None, child = None;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    // Asked of the root, the server names the root's direct child under the pointer, or None,
    // which is 0.
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
    return child;
}

std::optional<Pixel> pixel_at(const std::string& window_id, int x, int y) {
    Display* display = connection();
    if (display == nullptr) return std::nullopt;
    const Window window = std::stoul(window_id, nullptr, 0);
    std::optional<Pixel> pixel;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        // An unmapped window or a point outside it makes the server refuse the request; the
        // tolerated error leaves a null image and so an empty result.
        if (XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
            const unsigned long p = XGetPixel(image, 0, 0);
            pixel = Pixel{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                          static_cast<std::uint8_t>(p),
                          attributes.depth == 32 ? static_cast<std::uint8_t>(p >> 24) : static_cast<std::uint8_t>(255)};
            XDestroyImage(image);
        }
    }
    return pixel;
}

ScreenSize screen_size() {
    Display* display = connection();
    if (display == nullptr) return {};
    // Xlib answers from what it stored when the connection opened, without asking the server.
    return ScreenSize{DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
}

std::optional<WindowFacts> window_facts(const std::string& window_id) {
    Display* display = connection();
    if (display == nullptr) return std::nullopt;
    const Window window = std::stoul(window_id, nullptr, 0);
    std::optional<WindowFacts> facts;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        facts.emplace();
        Window child = None;
        // The attributes give a position relative to the parent, which may be a window manager's
        // frame, so the window's own origin is translated to the root instead.
        XTranslateCoordinates(display, window, attributes.root, 0, 0, &facts->x, &facts->y, &child);
        facts->width = attributes.width;
        facts->height = attributes.height;
        facts->viewable = attributes.map_state == IsViewable;

        const auto longs = [&](const char* name) {
            std::vector<long> values;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, AnyPropertyType,
                                   &type, &format, &count, &after, &data) == Success &&
                format == 32) {
                // Xlib hands over format 32 data as an array of C longs, even where a long has 64
                // bits. A property the window lacks comes back with format 0 and gives an empty
                // list.
                const long* p = reinterpret_cast<const long*>(data);
                values.assign(p, p + count);
            }
            if (data != nullptr) XFree(data);
            return values;
        };
        for (long atom : longs("_NET_WM_STATE")) {
            if (char* name = XGetAtomName(display, static_cast<Atom>(atom))) {
                facts->states.emplace_back(name);
                XFree(name);
            }
        }
        facts->motif_hints = longs("_MOTIF_WM_HINTS");
        if (XWMHints* hints = XGetWMHints(display, window)) {
            // Stays empty when the window has hints but does not state the input one, so a test
            // can tell "not given" from "refuses input".
            if ((hints->flags & InputHint) != 0) facts->accepts_input = hints->input != False;
            XFree(hints);
        }
    }
    return facts;
}

bool hot_keys_free(int timeout_ms) {
    Display* display = connection();
    if (display == nullptr) return false;
    const KeyCode f1 = XKeysymToKeycode(display, XK_F1);
    const Window root = DefaultRootWindow(display);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        // Clears what earlier helpers left behind, such as an error from a window already gone,
        // which would otherwise count as a held key.
        last_x_error = Success;
        XGrabKey(display, f1, 0, root, False, GrabModeAsync, GrabModeAsync);
        XGrabKey(display, f1, ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
        // XGrabKey has no reply; a refusal because another client holds the key shows up only once
        // the server has handled both requests.
        XSync(display, False);
        const bool free = last_x_error == Success;
        // Given back before returning, or this connection would itself hold the keys against the
        // next overlay. The XSync that follows makes sure the server has released them by then.
        XUngrabKey(display, f1, 0, root);
        XUngrabKey(display, f1, ShiftMask, root);
        XSync(display, False);
        if (free) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace tarv::gui_test
