#pragma once
// The user's own folders that both programs write into, found once from the
// environment. A folder is absent when the variables name none: an empty
// value never stands for the current folder, and the XDG variables count
// only when they hold an absolute path.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/env.hpp"

namespace tarv {

struct UserFolders {
    // Settings that follow the user from machine to machine (the overlay's
    // credentials): APPDATA; on Linux, where it is normally not set,
    // $XDG_CONFIG_HOME and then ~/.config stand in for it.
    std::optional<std::filesystem::path> app_data;
    // Data kept for the user on this machine only (on Linux the key that
    // protects the stored token): $XDG_DATA_HOME, then ~/.local/share;
    // LOCALAPPDATA on Windows.
    std::optional<std::filesystem::path> local_data;
    // Logs: LOCALAPPDATA, which one setting moves on both systems; on Linux
    // then $XDG_STATE_HOME and ~/.local/state.
    std::optional<std::filesystem::path> local_state;

    bool operator==(const UserFolders&) const = default;
};

// The folders by this system's rules, from `env` (values as UTF-8 text).
UserFolders find_user_folders(const EnvLookup& env);

// The same from this process's environment.
UserFolders find_user_folders();

}  // namespace tarv
