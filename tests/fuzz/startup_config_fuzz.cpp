// Start-up configuration from the executable's path, the environment and the
// command line. Input: one byte of flags, then NUL-separated pieces: the
// executable path (flag 1), the values of OVERLAY_TRANSPARENT (flag 2),
// OVERLAY_MOCK (flag 4) and OVERLAY_AUTOCLOSE_MS (flag 8) when set, and then
// the arguments.

#include <algorithm>
#include <array>
#include <set>

#include "overlay/startup/startup_config.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

constexpr std::array<std::string_view, 3> VARIABLES = {"OVERLAY_TRANSPARENT", "OVERLAY_MOCK", "OVERLAY_AUTOCLOSE_MS"};
constexpr std::array<std::string_view, 6> FOLDER_VARIABLES = {
    "HOME", "APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"};
constexpr std::string_view LIMIT = "18446744073709551615";

// The number rule, written out from its description: an optional "+", then
// decimal digits only, no more than fit in 64 bits.
bool is_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size() - 1));
    return text.size() < LIMIT.size() || (text.size() == LIMIT.size() && text <= LIMIT);
}

bool is_zero(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of('0') == std::string_view::npos;
}

struct Input {
    std::optional<std::filesystem::path> exe;
    std::array<std::optional<std::string>, 3> env;
    std::vector<std::string> args;
};

Input decode(std::string_view bytes) {
    Input in;
    if (bytes.empty()) return in;
    const auto flags = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    auto pieces = bytes.empty() ? std::vector<std::string>{} : tarv::fuzz::split_nul(bytes);
    std::size_t next = 0;
    auto take = [&]() -> std::optional<std::string> {
        if (next == pieces.size()) return std::nullopt;
        return std::move(pieces[next++]);
    };
    if (flags & 1) {
        if (auto path = take()) in.exe = std::filesystem::path(*path);
    }
    for (std::size_t i = 0; i < VARIABLES.size(); ++i) {
        if (flags & (2u << i)) in.env[i] = take();
    }
    in.args.assign(std::make_move_iterator(pieces.begin() + static_cast<std::ptrdiff_t>(next)),
                   std::make_move_iterator(pieces.end()));
    return in;
}

bool contains(const std::vector<std::string>& args, std::string_view arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

// Some "--auto-close-ms" in the arguments is followed by a value meeting `pred`.
template <typename Pred>
bool some_auto_close_value(const std::vector<std::string>& args, Pred pred) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--auto-close-ms" && pred(args[i + 1])) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = tarv::fuzz::as_text(data, size);
    const Input in = decode(bytes);
    const bool preview = tarv::is_preview_executable(in.exe);
    if (preview) {
        FUZZ_REQUIRE(in.exe->filename().string().find(tarv::PREVIEW_MARKER) != std::string::npos, bytes);
    }

    std::set<std::string> asked;
    const tarv::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
        asked.insert(name);
        // Only the overlay's own settings and the user's folders are read;
        // those not fuzzed here (the game window, keys, feed, test switches,
        // the folders) stay unset.
        FUZZ_REQUIRE(std::string_view(name).starts_with("OVERLAY_") ||
                         std::ranges::find(FOLDER_VARIABLES, name) != FOLDER_VARIABLES.end(),
                     name);
        const auto known = std::find(VARIABLES.begin(), VARIABLES.end(), name);
        if (known == VARIABLES.end()) return std::nullopt;
        return in.env[static_cast<std::size_t>(known - VARIABLES.begin())];
    };
    const auto outcome = tarv::resolve_startup_config(in.exe, env, in.args);
    // A preview build serves mock data whatever OVERLAY_MOCK says, so it never reads it.
    FUZZ_REQUIRE(!(preview && asked.contains("OVERLAY_MOCK")), bytes);

    const auto& env_auto_close = in.env[2];
    const bool env_ok = !env_auto_close || is_number(*env_auto_close);
    if (env_ok) {
        // "--help" acts at once, before any later argument is examined.
        std::vector<std::string> helped{"--help"};
        helped.insert(helped.end(), in.args.begin(), in.args.end());
        const auto help = tarv::resolve_startup_config(in.exe, env, helped);
        FUZZ_REQUIRE(std::holds_alternative<tarv::ConfigHelp>(help), bytes);
    }

    if (std::holds_alternative<tarv::ConfigHelp>(outcome)) {
        FUZZ_REQUIRE(env_ok && (contains(in.args, "-h") || contains(in.args, "--help")), bytes);
        return 0;
    }
    if (const auto* error = std::get_if<tarv::ConfigError>(&outcome)) {
        const std::string& m = error->message;
        if (m == "OVERLAY_AUTOCLOSE_MS must be a positive integer") {
            FUZZ_REQUIRE(!env_ok, m);
        } else if (m.starts_with("unknown argument: ")) {
            FUZZ_REQUIRE(env_ok && contains(in.args, m.substr(18)), m);
        } else if (m == "--harness-id requires a value" || m == "--auto-close-ms requires a value" ||
                   m == "--game-window requires a value") {
            FUZZ_REQUIRE(env_ok && !in.args.empty() && m.starts_with(in.args.back() + " "), m);
        } else if (m == "--auto-close-ms must be a positive integer") {
            FUZZ_REQUIRE(env_ok && some_auto_close_value(in.args, [](const std::string& v) { return !is_number(v); }),
                         m);
        } else {
            FUZZ_REQUIRE(m == "auto-close duration must be greater than zero", m);
            FUZZ_REQUIRE((env_auto_close && is_zero(*env_auto_close)) || some_auto_close_value(in.args, is_zero), m);
        }
        return 0;
    }

    const auto& config = std::get<tarv::StartupConfig>(outcome);
    FUZZ_REQUIRE(env_ok, bytes);
    FUZZ_REQUIRE(!config.auto_close || *config.auto_close > 0, bytes);
    // Every argument was a known name or the value of one.
    for (std::size_t i = 0; i < in.args.size(); ++i) {
        const std::string& arg = in.args[i];
        if (arg == "--auto-close-ms" || arg == "--harness-id" || arg == "--game-window") {
            FUZZ_REQUIRE(++i < in.args.size(), bytes);
        } else {
            FUZZ_REQUIRE(arg == "--overlay" || arg == "--windowed" || arg == "--mock" || arg == "--always-shown" ||
                             arg == "--hide-from-capture",
                         arg);
        }
    }
    FUZZ_REQUIRE(!config.mock || preview || in.env[1] == "1" || contains(in.args, "--mock"), bytes);
    FUZZ_REQUIRE(!config.hide_from_capture || contains(in.args, "--hide-from-capture"), bytes);
    FUZZ_REQUIRE(config.overlay_mode || preview || in.env[0] == "0" || contains(in.args, "--windowed"), bytes);
    std::string title = config.overlay_mode ? "Tarv Overlay POC" : "Tarv Overlay POC (windowed)";
    if (config.harness_id) {
        FUZZ_REQUIRE(contains(in.args, *config.harness_id), bytes);
        title += " [" + *config.harness_id + "]";
    }
    FUZZ_REQUIRE(config.title == title, config.title);
    return 0;
}
