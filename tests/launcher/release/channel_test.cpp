/*
 * Runs two tables against the channel rules: which release channel is followed and whether that
 * choice has to be written down, and which note is given when the followed channel offers less
 * than what is installed. Everything goes in as plain values, so neither test touches a folder or
 * the environment. Notes are compared as whole texts, so a reworded message fails here too.
 */
#include "launcher/release/channel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarv::launcher {
namespace {

// The expected `remember` is true only when a flag or variable decides and its channel differs
// from the remembered text: "beta" over a remembered "beta" gives false, "beta" over nothing gives
// true.
TEST(ReleaseChannel, FlagOverVariableOverRememberedOverStable) {
    const std::optional<std::string> none;
    const struct {
        const char* name;
        std::optional<std::string> flag, variable, remembered;
        const char* channel;
        bool remember;
        const char* note;
    } cases[] = {
        {"nothing", none, none, none, "stable", false, ""},
        {"remembered", none, none, "beta", "beta", false, ""},
        {"variable over remembered", none, "stable", "beta", "stable", true, ""},
        {"flag over variable", "beta", "stable", "stable", "beta", true, ""},
        {"flag as remembered: nothing to write", "beta", none, "beta", "beta", false, ""},
        {"first choice is remembered", none, "beta", none, "beta", true, ""},
        {"unknown variable is ignored", none, "nightly", "beta", "beta", false,
         "OVERLAY_UPDATE_CHANNEL names no channel (stable or beta); it is ignored"},
        {"damaged remembered", none, none, "be\nta", "stable", false,
         "the install folder's channel file names no channel; following stable"},
        {"damaged remembered replaced by a choice", "beta", none, "", "beta", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto choice = choose_channel(c.flag, c.variable, c.remembered);
        EXPECT_EQ(choice.channel, c.channel);
        EXPECT_EQ(choice.remember, c.remember);
        EXPECT_EQ(choice.note, c.note);
    }
}

// A note needs two things: an offer below the installed version, and an installed pre-release. So
// 1.2.0 against 1.3.0-beta.1 gives one, while 2.0.0 against 3.0.0 stays silent.
TEST(ReleaseChannel, BackFromBetaWaitsForAHigherStableRelease) {
    const struct {
        const char* channel;
        const char* offered;
        const char* installed;
        const char* note;
    } cases[] = {
        {"stable", "1.2.0", "1.3.0-beta.1",
         "stable 1.2.0 is below the installed 1.3.0-beta.1; staying until a "
         "higher stable release"},
        // The release the beta led to is above its betas.
        {"stable", "1.3.0", "1.3.0-beta.1", ""},
        {"stable", "1.3.0-beta.1", "1.3.0-beta.1", ""},
        {"beta", "1.2.0-beta.2", "1.3.0-rc.1",
         "beta 1.2.0-beta.2 is below the installed 1.3.0-rc.1; staying until a "
         "higher beta release"},
        // Above the offered full release by a halted staged release: nothing to tell.
        {"stable", "2.0.0", "3.0.0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        // Both parse results are dereferenced unchecked, so a new row must hold versions that
        // parse.
        EXPECT_EQ(below_installed_note(c.channel, *parse_version(c.offered), *parse_version(c.installed)), c.note);
    }
}

}  // namespace
}  // namespace tarv::launcher
