/*
 * Runs find_user_folders on made-up environments and compares the three folders it returns with a
 * table of expected paths. Each row's map reaches it as a lookup function, so a row chooses its
 * variables without changing the process's own environment.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/user_folders.hpp"

namespace tarv {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// Unset and empty stay distinct here: a missing name gives nullopt, while {"HOME", ""} gives an
// empty string.
UserFolders folders_from(const Env& env) {
    return find_user_folders([&env](const char* name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

// One row per rule; each folder's first variable wins, and an empty or (for
// the XDG variables) relative value is no folder at all.
TEST(UserFolders, EachFolderFollowsItsVariablesThenHome) {
    // The expected paths fill UserFolders by position, so their order must match its members.
    struct Case {
        const char* name;
        Env env;
        UserFolders folders;
    };
    // In "the variables win", APPDATA and LOCALAPPDATA beat the XDG values for the first and third
    // folders (/a and /l), but the second still comes from XDG_DATA_HOME: /xd, not /l.
    const Case cases[] = {
        {"home only", {{"HOME", "/h"}}, {"/h/.config", "/h/.local/share", "/h/.local/state"}},
        {"the variables win",
         {{"HOME", "/h"},
          {"APPDATA", "/a"},
          {"LOCALAPPDATA", "/l"},
          {"XDG_CONFIG_HOME", "/xc"},
          {"XDG_DATA_HOME", "/xd"},
          {"XDG_STATE_HOME", "/xs"}},
         {"/a", "/xd", "/l"}},
        {"XDG next",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/xc"}, {"XDG_DATA_HOME", "/xd"}, {"XDG_STATE_HOME", "/xs"}},
         {"/xc", "/xd", "/xs"}},
        {"relative XDG values are ignored",
         {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "xc"}, {"XDG_DATA_HOME", "xd"}, {"XDG_STATE_HOME", "xs"}},
         {"/h/.config", "/h/.local/share", "/h/.local/state"}},
        // An empty value would otherwise put the files in the current folder.
        {"empty values name no folder",
         {{"HOME", ""}, {"APPDATA", ""}, {"LOCALAPPDATA", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}},
         {}},
        {"nothing set", {}, {}},
        {"non-ASCII home",
         {{"HOME", "/h\u00f6me"}},
         {"/h\u00f6me/.config", "/h\u00f6me/.local/share", "/h\u00f6me/.local/state"}},
    };
    for (const auto& c : cases) {
        // Names the row in a failure, since the checks below are the same for all rows.
        SCOPED_TRACE(c.name);
        const auto found = folders_from(c.env);
        EXPECT_EQ(found.app_data, c.folders.app_data);
        EXPECT_EQ(found.local_data, c.folders.local_data);
        EXPECT_EQ(found.local_state, c.folders.local_state);
    }
}

}  // namespace
}  // namespace tarv
