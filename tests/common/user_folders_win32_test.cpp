/*
 * Gives find_user_folders small made-up Windows environments through a lookup function and checks
 * the three folders that come back, including paths with non-ASCII letters.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/user_folders.hpp"

namespace tarv {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// A name absent from the map gives nullopt, and an empty value is passed on as an empty string, so
// the rows can test both.
UserFolders folders_from(const Env& env) {
    return find_user_folders([&env](const char* name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

// Windows names each folder with one variable; the Linux ones count for
// nothing here, and an empty value is no folder at all.
TEST(UserFolders, AppDataAndLocalAppDataOnly) {
    struct Case {
        const char* name;
        Env env;
        UserFolders folders;
    };
    // Wide literals, while the environment below holds narrow strings: the first row passes only
    // if the accented letters survive the conversion to a path.
    const fs::path roaming = L"C:\\Users\\\u00dcs\u00e9r\\AppData\\Roaming";
    const fs::path local = L"C:\\Users\\\u00dcs\u00e9r\\AppData\\Local";
    // LOCALAPPDATA fills both local_data and local_state, hence local twice in the first row.
    const Case cases[] = {
        {"both set",
         {{"APPDATA", "C:\\Users\\\u00dcs\u00e9r\\AppData\\Roaming"},
          {"LOCALAPPDATA", "C:\\Users\\\u00dcs\u00e9r\\AppData\\Local"},
          {"HOME", "C:\\h"}},
         {roaming, local, local}},
        {"Linux variables only", {{"HOME", "C:\\h"}, {"XDG_CONFIG_HOME", "C:\\x"}}, {}},
        {"empty values", {{"APPDATA", ""}, {"LOCALAPPDATA", ""}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = folders_from(c.env);
        EXPECT_EQ(found.app_data, c.folders.app_data);
        EXPECT_EQ(found.local_data, c.folders.local_data);
        EXPECT_EQ(found.local_state, c.folders.local_state);
    }
}

}  // namespace
}  // namespace tarv
