/*
 * Checks how the executable's name, the environment and the command line are turned into one
 * outcome: a configuration, a request for help or an error with its exact message. The tests hand
 * the environment in as a lookup function, mostly backed by a map, so no variable of the test
 * process has to be set. Most tests are tables of inputs and expected results run through
 * resolve_startup_config. The number and key parsers beneath it are also tested directly, and one
 * test compares the default keys with the text of the release tool's source.
 */
#include "overlay/startup/startup_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <ostream>
#include <tuple>
#include <vector>

namespace tarv {

// Readable failures for the outcome variant.
void PrintTo(const StartupConfig& c, std::ostream* os) {
    *os << "StartupConfig{overlay_mode=" << c.overlay_mode << " mock=" << c.mock
        << " auto_close=" << (c.auto_close ? std::to_string(*c.auto_close) : "none")
        << " harness_id=" << (c.harness_id ? '"' + *c.harness_id + '"' : "none") << " title=\"" << c.title << "\"}";
}
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// types' own namespace; inside the unnamed namespace below they would not be found.
void PrintTo(const ConfigHelp&, std::ostream* os) { *os << "ConfigHelp"; }
void PrintTo(const ConfigError& e, std::ostream* os) { *os << "ConfigError{" << e.message << "}"; }

namespace {

using Env = std::map<std::string, std::string>;

// An ordinary name without the preview marker: overlay mode is on and mock is off unless the
// environment or an argument changes them.
constexpr const char* POC = "/opt/tarv/tarv-overlay-poc.exe";
// The stem is tarv-overlay-preview-7, so the marker has text on both sides and must be found
// inside the stem, not just at its end. Such a name starts windowed and with mock on.
constexpr const char* PREVIEW = "/opt/tarv/tarv-overlay-preview-7.exe";
// The titles are written out here so that a changed title fails the tests. The title follows the
// final mode, not the executable's name, and a harness id is appended to it in square brackets.
constexpr const char* OVERLAY_TITLE = "Tarv Overlay POC";
constexpr const char* WINDOWED_TITLE = "Tarv Overlay POC (windowed)";

// Builds an expected result from the fields that the big table varies; the rest keep the defaults
// of StartupConfig. The title is passed in and not derived from overlay_mode, so a row states both
// and the link between them is tested.
StartupConfig config(bool overlay_mode, bool mock, std::string title,
                     std::optional<std::uint64_t> auto_close = std::nullopt,
                     std::optional<std::string> harness_id = std::nullopt) {
    StartupConfig c;
    c.overlay_mode = overlay_mode;
    c.mock = mock;
    c.auto_close = auto_close;
    c.harness_id = std::move(harness_id);
    c.title = std::move(title);
    return c;
}

ConfigError error(std::string message) { return {std::move(message)}; }

// An empty exe means the path is unknown, which gives the same result as an ordinary name. The
// args start at the first option, without the program's name.
struct Case {
    const char* name;
    std::optional<std::filesystem::path> exe;
    Env env;
    std::vector<std::string> args;
    ConfigOutcome expected;
};

// The settings are layered: the name sets the starting mode, the environment changes it, and the
// arguments come last. For the mode, OVERLAY_TRANSPARENT counts as soon as it is set, and of the
// values here just "0" means windowed: "false" and even the empty value turn the overlay on.
// OVERLAY_MOCK works the other way round: "1" turns mock on, "true" does not, and "0" cannot turn
// off the mock of a preview build.
TEST(StartupConfig, ResolvesNameEnvironmentAndArguments) {
    // The auto-close rows fix the order of the checks. Text that is not a number in the
    // environment fails before any argument is read, even --help. Zero can be read as a number, so
    // it is kept and refused at the end if nothing replaced it: 0 then 500 gives 500, while 0
    // followed by --bogus reports the unknown argument. Arguments are read from left to right, and
    // the first error or --help ends the reading. An option that takes a value takes the next
    // argument whatever it looks like.
    const std::vector<Case> cases = {
        {"defaults", POC, {}, {}, config(true, false, OVERLAY_TITLE)},
        {"unknown executable path", std::nullopt, {}, {}, config(true, false, OVERLAY_TITLE)},

        // Preview detection looks at the file stem only, case-sensitively.
        {"preview build", PREVIEW, {}, {}, config(false, true, WINDOWED_TITLE)},
        {"preview with --overlay keeps mock", PREVIEW, {}, {"--overlay"}, config(true, true, OVERLAY_TITLE)},
        {"preview ignores OVERLAY_MOCK", PREVIEW, {{"OVERLAY_MOCK", "0"}}, {}, config(false, true, WINDOWED_TITLE)},
        {"preview with OVERLAY_TRANSPARENT=1",
         PREVIEW,
         {{"OVERLAY_TRANSPARENT", "1"}},
         {},
         config(true, true, OVERLAY_TITLE)},
        {"marker in another case", "/opt/tarv-Overlay-Preview.exe", {}, {}, config(true, false, OVERLAY_TITLE)},
        {"marker only in the extension", "/opt/tarv.overlay-preview", {}, {}, config(true, false, OVERLAY_TITLE)},
        {"marker only in the folder",
         "/opt/overlay-preview/tarv-overlay-poc",
         {},
         {},
         config(true, false, OVERLAY_TITLE)},
        {"only the last extension is dropped",
         "/opt/x.overlay-preview.exe",
         {},
         {},
         config(false, true, WINDOWED_TITLE)},
        {"a lone leading dot stays in the stem", "/opt/.overlay-preview", {}, {}, config(false, true, WINDOWED_TITLE)},

        {"OVERLAY_TRANSPARENT=0", POC, {{"OVERLAY_TRANSPARENT", "0"}}, {}, config(false, false, WINDOWED_TITLE)},
        {"OVERLAY_TRANSPARENT=false", POC, {{"OVERLAY_TRANSPARENT", "false"}}, {}, config(true, false, OVERLAY_TITLE)},
        {"OVERLAY_TRANSPARENT empty", PREVIEW, {{"OVERLAY_TRANSPARENT", ""}}, {}, config(true, true, OVERLAY_TITLE)},
        {"--overlay beats OVERLAY_TRANSPARENT=0",
         POC,
         {{"OVERLAY_TRANSPARENT", "0"}},
         {"--overlay"},
         config(true, false, OVERLAY_TITLE)},
        {"OVERLAY_MOCK=true", POC, {{"OVERLAY_MOCK", "true"}}, {}, config(true, false, OVERLAY_TITLE)},
        {"OVERLAY_MOCK=1", POC, {{"OVERLAY_MOCK", "1"}}, {}, config(true, true, OVERLAY_TITLE)},

        {"OVERLAY_AUTOCLOSE_MS=abc fails before the command line",
         POC,
         {{"OVERLAY_AUTOCLOSE_MS", "abc"}},
         {"--auto-close-ms", "500"},
         error("OVERLAY_AUTOCLOSE_MS must be a positive integer")},
        {"OVERLAY_AUTOCLOSE_MS=abc fails even before --help",
         POC,
         {{"OVERLAY_AUTOCLOSE_MS", "abc"}},
         {"--help"},
         error("OVERLAY_AUTOCLOSE_MS must be a positive integer")},
        {"OVERLAY_AUTOCLOSE_MS=0 replaced by the command line",
         POC,
         {{"OVERLAY_AUTOCLOSE_MS", "0"}},
         {"--auto-close-ms", "500"},
         config(true, false, OVERLAY_TITLE, 500)},
        {"OVERLAY_AUTOCLOSE_MS=0 alone",
         POC,
         {{"OVERLAY_AUTOCLOSE_MS", "0"}},
         {},
         error("auto-close duration must be greater than zero")},
        {"OVERLAY_AUTOCLOSE_MS=+9", POC, {{"OVERLAY_AUTOCLOSE_MS", "+9"}}, {}, config(true, false, OVERLAY_TITLE, 9)},
        {"--auto-close-ms 0 replaced later",
         POC,
         {},
         {"--auto-close-ms", "0", "--auto-close-ms", "1"},
         config(true, false, OVERLAY_TITLE, 1)},
        {"zero is checked after the whole command line",
         POC,
         {},
         {"--auto-close-ms", "0", "--bogus"},
         error("unknown argument: --bogus")},

        {"--auto-close-ms +250", POC, {}, {"--auto-close-ms", "+250"}, config(true, false, OVERLAY_TITLE, 250)},
        {"--auto-close-ms -5", POC, {}, {"--auto-close-ms", "-5"}, error("--auto-close-ms must be a positive integer")},
        {"--auto-close-ms empty",
         POC,
         {},
         {"--auto-close-ms", ""},
         error("--auto-close-ms must be a positive integer")},
        {"--auto-close-ms takes --help as its value",
         POC,
         {},
         {"--auto-close-ms", "--help"},
         error("--auto-close-ms must be a positive integer")},
        {"--auto-close-ms last", POC, {}, {"--mock", "--auto-close-ms"}, error("--auto-close-ms requires a value")},
        {"--harness-id last", POC, {}, {"--harness-id"}, error("--harness-id requires a value")},
        {"joined option and value", POC, {}, {"--auto-close-ms=500"}, error("unknown argument: --auto-close-ms=500")},
        {"options are case-sensitive", POC, {}, {"--HELP"}, error("unknown argument: --HELP")},

        {"error before --help", POC, {}, {"--bogus", "--help"}, error("unknown argument: --bogus")},
        {"--help before an error", POC, {}, {"--help", "--bogus"}, ConfigHelp{}},
        {"-h", POC, {}, {"--windowed", "-h"}, ConfigHelp{}},

        {"--overlay then --windowed", POC, {}, {"--overlay", "--windowed"}, config(false, false, WINDOWED_TITLE)},
        {"--mock", POC, {}, {"--mock"}, config(true, true, OVERLAY_TITLE)},
        {"harness id in windowed mode",
         POC,
         {},
         {"--windowed", "--harness-id", "run7"},
         config(false, false, "Tarv Overlay POC (windowed) [run7]", std::nullopt, "run7")},
        {"repeated harness id",
         POC,
         {},
         {"--harness-id", "a", "--harness-id", "b"},
         config(true, false, "Tarv Overlay POC [b]", std::nullopt, "b")},
        {"--harness-id takes --mock verbatim",
         POC,
         {},
         {"--harness-id", "--mock"},
         config(true, false, "Tarv Overlay POC [--mock]", std::nullopt, "--mock")},
        {"non-ASCII harness id",
         POC,
         {},
         {"--harness-id", "r\u00fcn \U0001F996"},
         config(true, false, "Tarv Overlay POC [r\u00fcn \U0001F996]", std::nullopt, "r\u00fcn \U0001F996")},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Env env = c.env;
        // The lambda refers to env, which must outlive the call below. A missing name gives
        // nullopt and a variable set to nothing gives an empty string; the two must stay apart,
        // since an empty OVERLAY_TRANSPARENT turns the overlay on and an unset one changes
        // nothing.
        const EnvLookup lookup = [&env](const char* name) -> std::optional<std::string> {
            const auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        // Help and errors are alternatives of the same variant as the configuration, so one
        // comparison checks both the kind of outcome and its content.
        EXPECT_EQ(resolve_startup_config(c.exe, lookup, c.args), c.expected);
    }
}

// The worker gets the credentials' folder from here, found through the same
// lookup as every other setting (the rules are common/user_folders' tests).
TEST(StartupConfig, UserFoldersComeFromTheLookup) {
    // The name arrives as a C string; wrapping it in a string_view compares the characters, where
    // == on two pointers would compare addresses.
    const EnvLookup lookup = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "APPDATA") return "/roaming";
        return std::nullopt;
    };
    const auto outcome = resolve_startup_config(std::nullopt, lookup, {});
    ASSERT_TRUE(std::holds_alternative<StartupConfig>(outcome));
    EXPECT_EQ(std::get<StartupConfig>(outcome).folders.app_data, std::filesystem::path("/roaming"));
}

// The accepted form is at most one plus sign and then decimal digits up to the end of the text.
// Leading zeros do not mean octal, so "007" is 7, and blanks, signs alone, separators, suffixes
// and digits outside ASCII give nullopt.
TEST(StartupConfig, ParsesUnsignedNumbers) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // The largest value is 2^64 - 1. The two longer rows catch arithmetic that wraps: 2^64 would
    // come out as 0 and the twenty nines as 7766279631452241919, both of which look like ordinary
    // numbers.
    const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> cases = {
        {"0", 0},
        {"+0", 0},
        {"007", 7},
        {"+250", 250},
        {"18446744073709551615", max},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-5", std::nullopt},
        {"++5", std::nullopt},
        {"5s", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1_000", std::nullopt},
        {"0x10", std::nullopt},
        {"\u0663", std::nullopt},  // a non-ASCII digit
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_unsigned(text), expected) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace tarv

namespace tarv {
namespace {

// Resolves with a fixed ordinary executable name, so the preview defaults play no part. The env
// map may be a temporary of the caller, which lives until the caller's full expression ends and so
// covers the lookups made during this call.
ConfigOutcome resolve_with(const std::map<std::string, std::string>& env, std::vector<std::string> args) {
    const EnvLookup lookup = [&env](const char* name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    return resolve_startup_config("/opt/tarv/tarv-overlay-poc.exe", lookup, args);
}

TEST(StartupConfig, GameWindowAlwaysShownAndKeys) {
    struct GameCase {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        std::string game_window;
        bool always_shown;
        KeyBinding views;
        KeyBinding mode;
    };
    const KeyBinding f1{0, HOTKEY_KEY_F1};
    const KeyBinding shift_f1{HOTKEY_SHIFT, HOTKEY_KEY_F1};
    // An unset OVERLAY_GAME_WINDOW gives the default title, but one set to nothing stays empty. In
    // the last row the letter is written in lower case and stored as 'M', and F2 is the code of F1
    // plus one, as the function keys are numbered in sequence.
    const std::vector<GameCase> cases = {
        {"defaults", {}, {}, "The Tarv", false, f1, shift_f1},
        {"from the environment",
         {{"OVERLAY_GAME_WINDOW", "Isle"}, {"OVERLAY_ALWAYS_SHOWN", "1"}},
         {},
         "Isle",
         true,
         f1,
         shift_f1},
        {"empty follows no game", {{"OVERLAY_GAME_WINDOW", ""}}, {}, "", false, f1, shift_f1},
        {"the command line wins",
         {{"OVERLAY_GAME_WINDOW", "Isle"}},
         {"--game-window", "Evrima", "--always-shown"},
         "Evrima",
         true,
         f1,
         shift_f1},
        {"--game-window takes any text", {}, {"--game-window", "--mock"}, "--mock", false, f1, shift_f1},
        {"always shown only with exactly 1", {{"OVERLAY_ALWAYS_SHOWN", "yes"}}, {}, "The Tarv", false, f1, shift_f1},
        {"rebound keys",
         {{"OVERLAY_KEY_VIEWS", "ctrl+alt+m"}, {"OVERLAY_KEY_MODE", "F2"}},
         {},
         "The Tarv",
         false,
         {HOTKEY_CTRL | HOTKEY_ALT, 'M'},
         {0, HOTKEY_KEY_F1 + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = resolve_with(c.env, c.args);
        // get_if gives a pointer into outcome, so outcome needs a name and must live as long as
        // the pointer. It is null for help or an error; the assertion then ends the whole test
        // before the pointer is used, leaving the later rows unchecked.
        const auto* config = std::get_if<StartupConfig>(&outcome);
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(config->game_window, c.game_window);
        EXPECT_EQ(config->always_shown, c.always_shown);
        EXPECT_EQ(config->key_views, c.views);
        EXPECT_EQ(config->key_mode, c.mode);
    }
}

TEST(StartupConfig, HideFromCaptureOnlyWhenAsked) {
    // The option can turn hiding on over a "0" in the environment. Of the variable's values here,
    // just "1" does so, and the others are ignored without an error.
    const std::vector<std::tuple<const char*, std::map<std::string, std::string>, std::vector<std::string>, bool>>
        cases = {
            {"off by default", {}, {}, false},
            {"the environment with exactly 1", {{"OVERLAY_HIDE_FROM_CAPTURE", "1"}}, {}, true},
            {"other values leave it off", {{"OVERLAY_HIDE_FROM_CAPTURE", "yes"}}, {}, false},
            {"the empty value leaves it off", {{"OVERLAY_HIDE_FROM_CAPTURE", ""}}, {}, false},
            {"the command line", {}, {"--hide-from-capture"}, true},
            {"the command line over 0",
             {{"OVERLAY_HIDE_FROM_CAPTURE", "0"}},
             {"--windowed", "--hide-from-capture"},
             true},
        };
    for (const auto& [name, env, args, hide] : cases) {
        SCOPED_TRACE(name);
        const auto outcome = resolve_with(env, args);
        const auto* config = std::get_if<StartupConfig>(&outcome);
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(config->hide_from_capture, hide);
    }
    // The option takes no value, so the joined form is refused as an unknown argument and not read
    // as a request to hide.
    EXPECT_EQ(resolve_with({}, {"--hide-from-capture=1"}),
              ConfigOutcome(ConfigError{"unknown argument: --hide-from-capture=1"}));
}

// A key that cannot be read stops the startup instead of falling back to the default, and the
// message quotes the text as given. An empty value is an error too, unlike an empty game window.
TEST(StartupConfig, KeysThatCannotBeReadAreConfigurationErrors) {
    // In the last row just the views key is set. It clashes with the default of the mode key,
    // Shift+F1, so the comparison has to be made after the defaults are filled in.
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{{"OVERLAY_KEY_VIEWS", "F13"}}, "OVERLAY_KEY_VIEWS is not a key like F1, Shift+F1 or Ctrl+Alt+M: \"F13\""},
        {{{"OVERLAY_KEY_MODE", "Hyper+F1"}},
         "OVERLAY_KEY_MODE is not a key like F1, Shift+F1 or Ctrl+Alt+M: \"Hyper+F1\""},
        {{{"OVERLAY_KEY_MODE", ""}}, "OVERLAY_KEY_MODE is not a key like F1, Shift+F1 or Ctrl+Alt+M: \"\""},
        {{{"OVERLAY_KEY_VIEWS", "Shift+F1"}}, "OVERLAY_KEY_VIEWS and OVERLAY_KEY_MODE name the same key: Shift+F1"},
    };
    for (const auto& [env, message] : cases) {
        EXPECT_EQ(resolve_with(env, {}), ConfigOutcome(ConfigError{message})) << message;
    }
    EXPECT_EQ(resolve_with({}, {"--game-window"}), ConfigOutcome(ConfigError{"--game-window requires a value"}));
}

TEST(StartupConfig, SettingsForLaterAreReadOnceHere) {
    const auto outcome = resolve_with({{"OVERLAY_ME_URL", "https://feed.test/me"},
                                       {"OVERLAY_TOKEN", "tok"},
                                       {"OVERLAY_FRAME_LOG", "/tmp/frames"},
                                       {"OVERLAY_TRACE_STARTUP", "1"},
                                       {"OVERLAY_TEST_SCALE", "2"},
                                       {"OVERLAY_TEST_RESCALE", "9"}},
                                      {});
    const auto* config = std::get_if<StartupConfig>(&outcome);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->feed_url, "https://feed.test/me");
    EXPECT_EQ(config->env_token, "tok");
    EXPECT_EQ(config->frame_log, "/tmp/frames");
    EXPECT_TRUE(config->trace_startup);
    EXPECT_EQ(config->test_scale, 2.0f);
    // A test scale out of range is dropped and the outcome is still a configuration, unlike an
    // unreadable auto-close time, which is an error.
    EXPECT_EQ(config->test_rescale, std::nullopt);  // out of range

    // For the frame log an empty value counts as not set, so no log with an empty path is asked
    // for.
    const auto plain = resolve_with({{"OVERLAY_FRAME_LOG", ""}}, {});
    EXPECT_EQ(std::get<StartupConfig>(plain).frame_log, std::nullopt);
    EXPECT_EQ(std::get<StartupConfig>(plain).feed_url, std::nullopt);
}

// The release tool writes the players' text in the zip without an overlay
// to ask, so it names the default keys itself.
TEST(StartupConfig, ReleaseToolNamesTheDefaultKeys) {
    const auto tool = std::filesystem::path(TARV_SOURCE_DIR) / "tools" / "release" / "tarv-release";
    std::ifstream in(tool);
    ASSERT_TRUE(in) << tool;
    const std::string prefix = "KEY_VIEWS, KEY_MODE = ";
    std::string line;
    // Stops at the first line with the prefix. If there is none, the loop ends at the end of the
    // file with a line that lacks the prefix, and the comparison below fails.
    while (std::getline(in, line) && !line.starts_with(prefix)) {}
    const StartupConfig defaults;
    // The whole line has to match. With F1 and Shift+F1 as the defaults it reads KEY_VIEWS,
    // KEY_MODE = "F1", "Shift+F1", so other quotes, spacing or a trailing remark in the tool would
    // fail as well as a different key.
    EXPECT_EQ(line, prefix + '"' + key_binding_name(defaults.key_views) + "\", \"" +
                        key_binding_name(defaults.key_mode) + '"');
}

TEST(KeyBinding, ReadsAndNamesKeys) {
    // Modifiers may come in any order and letter case, but the key must be last, with no empty
    // part between the plus signs. Control and Win are read as other words for Ctrl and Super. The
    // name is written in a fixed order, so "Alt+Control+m" comes back as "Ctrl+Alt+M". Function
    // keys run from F1 to F12 without leading zeros.
    const std::vector<std::tuple<const char*, std::optional<KeyBinding>, const char*>> cases = {
        {"F1", KeyBinding{0, HOTKEY_KEY_F1}, "F1"},
        {"shift+f1", KeyBinding{HOTKEY_SHIFT, HOTKEY_KEY_F1}, "Shift+F1"},
        {"Alt+Control+m", KeyBinding{HOTKEY_CTRL | HOTKEY_ALT, 'M'}, "Ctrl+Alt+M"},
        {"Win+Shift+9", KeyBinding{HOTKEY_SUPER | HOTKEY_SHIFT, '9'}, "Shift+Super+9"},
        {"F12", KeyBinding{0, HOTKEY_KEY_F12}, "F12"},
        {"F0", std::nullopt, ""},
        {"F01", std::nullopt, ""},
        {"F13", std::nullopt, ""},
        {"Shift+", std::nullopt, ""},
        {"+F1", std::nullopt, ""},
        {"Shift++F1", std::nullopt, ""},
        {"Shift F1", std::nullopt, ""},
        {"F1+Shift", std::nullopt, ""},
        {"Esc", std::nullopt, ""},
        {"\u00e9", std::nullopt, ""},
    };
    for (const auto& [text, expected, name] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parse_key_binding(text);
        EXPECT_EQ(parsed, expected);
        // Rejected texts have no binding to name, so the empty third column of their rows is not
        // compared.
        if (parsed) {
            EXPECT_EQ(key_binding_name(*parsed), name);
            // The parser must not yield a key that is_known_key refuses.
            EXPECT_TRUE(is_known_key(parsed->key));
        }
    }
    // Fixes the exact number for Shift+F1, so a change in how id() combines modifiers and key
    // shows up here.
    EXPECT_EQ(KeyBinding({HOTKEY_SHIFT, HOTKEY_KEY_F1}).id(), 33554592u);
}

}  // namespace
}  // namespace tarv
