/*
 * Runs the overlay as a child process and gives tests a view of its window from outside. The child
 * gets a filtered environment and writes its standard error to a temporary file that can be read
 * while it runs. Windows are found and keys sent through xdotool in a shell, while pixels are read
 * through Xlib. A child is reaped once, either by a successful wait for its exit or by the
 * destructor, which kills it first.
 */
#include "screen.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tarv::gui_test {
namespace {

// Returns an empty string both when the command cannot be started and when it prints nothing; its
// exit status is dropped.
std::string run_capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
    return out;
}

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so the
// word is closed, given an escaped quote and reopened: it's becomes 'it'\''s'.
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

}  // namespace

bool display_available() {
    // DISPLAY may name a server that is gone, so xdpyinfo has to reach it too.
    return std::getenv("DISPLAY") != nullptr && std::system("xdpyinfo >/dev/null 2>&1") == 0 &&
           std::system("command -v xdotool >/dev/null && command -v import >/dev/null") == 0;
}

std::filesystem::path screenshot_dir() {
    std::filesystem::path dir = std::filesystem::path(TARV_BIN_DIR) / ".." / "gui-shots";
    std::filesystem::create_directories(dir);
    return dir;
}

OverlayProcess::OverlayProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        // OVERLAY_ variables from the caller's shell are left out, so that the child sees only
        // those the test passes in `env`.
        if (std::string_view(*e).starts_with("OVERLAY_")) continue;
        env_strings.emplace_back(*e);
    }
    for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into the strings' own storage, so `env_strings` must not change from
    // here until the spawn. The same holds for the arguments below, and both arrays must end in a
    // null pointer.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    const std::string exe = std::string(TARV_BIN_DIR) + "/tarv-overlay-poc";
    std::vector<std::string> argv_strings{exe};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The process id keeps test programs running side by side apart, the random number the
    // overlays of one program.
    err_path_ = std::filesystem::temp_directory_path() / ("tarv-gui-" + std::to_string(getpid()) + "-" +
                                                          std::to_string(std::rand()) + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns an error number on failure; -1 then tells wait_exit and the destructor
    // that there is no child.
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

OverlayProcess::~OverlayProcess() {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Collects the killed child, which would otherwise stay a zombie until the test program
        // ends.
        waitpid(pid_, nullptr, 0);
    }
    // The error code overload does not throw if the file is missing, as it may be after a failed
    // spawn.
    std::error_code ec;
    std::filesystem::remove(err_path_, ec);
}

std::optional<int> OverlayProcess::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the number may be given to another process, so it is forgotten before
            // the destructor could signal it.
            pid_ = -1;
            // A death by signal is reported the way shells do: SIGKILL, signal 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Reads the file afresh on each call, so a running overlay's output grows between calls. The
// returned reference is to a member that the next call overwrites.
const std::string& OverlayProcess::stderr_text() {
    std::ifstream in(err_path_);
    std::stringstream text;
    text << in.rdbuf();
    err_ = text.str();
    return err_;
}

std::optional<std::string> find_window(const std::string& title, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        std::string out = run_capture("xdotool search --name " + quote(title) + " 2>/dev/null");
        // xdotool prints one window id per line and the first is taken: "123\n456\n" gives "123".
        // Empty output has no newline and leads to another try.
        if (const auto nl = out.find('\n'); nl != std::string::npos && nl > 0) return out.substr(0, nl);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::optional<Screenshot> capture_window(const std::string& window_id, const std::filesystem::path& png_copy) {
    // Xlib rather than ImageMagick: a 32-bit (ARGB) window keeps its alpha.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    const Window window = std::stoul(window_id, nullptr, 0);
    XWindowAttributes attributes{};
    std::optional<Screenshot> shot;
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image != nullptr) {
            shot.emplace();
            shot->width = attributes.width;
            shot->height = attributes.height;
            // Rows are stored top to bottom without padding, so the pixel at (x, y) is element y *
            // width + x.
            shot->pixels.reserve(static_cast<std::size_t>(shot->width) * shot->height);
            for (int y = 0; y < shot->height; ++y) {
                for (int x = 0; x < shot->width; ++x) {
                    const unsigned long p = XGetPixel(image, x, y);
                    // The bytes are taken as alpha, red, green, blue from the top: 0x80FF0010 at
                    // depth 32 gives a 0x80, r 0xFF, g 0x00, b 0x10. Other depths carry no alpha
                    // and count as opaque.
                    shot->pixels.push_back(Pixel{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                                 static_cast<std::uint8_t>(p),
                                                 attributes.depth == 32 ? static_cast<std::uint8_t>(p >> 24)
                                                                        : static_cast<std::uint8_t>(255)});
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
            // The inner block closes the stream, so the file is complete on disk before convert
            // reads it.
            std::ofstream out(pam, std::ios::binary);
            out << "P7\nWIDTH " << shot->width << "\nHEIGHT " << shot->height
                << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
            for (const Pixel& p : shot->pixels) out << p.r << p.g << p.b << p.a;
        }
        // The result is ignored: without a working convert the PNG is missing, but the pixels are
        // still returned.
        std::system(("convert " + quote(pam) + " " + quote(png_copy.string()) + " 2>/dev/null").c_str());
        std::filesystem::remove(pam);
    }
    return shot;
}

void send_key(const std::string& window_id, const std::string& key) {
    std::system(("xdotool key --window " + window_id + " " + quote(key) + " 2>/dev/null").c_str());
}

}  // namespace tarv::gui_test
