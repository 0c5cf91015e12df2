/*
 * Picks each folder from an ordered list of environment variables, with a path under HOME as the
 * last resort. An unset or empty variable counts as absent, and a folder stays absent when nothing
 * in its list is usable.
 */
#include "common/user_folders.hpp"
#include "common/utf8.hpp"

namespace tarv {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> set_folder(const EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return path_from_utf8(*value);
}

// The XDG rules ignore relative values.
std::optional<fs::path> xdg_folder(const EnvLookup& env, const char* name) {
    auto value = env(name);
    // The emptiness test must come before `front()`, which is undefined on an empty string.
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return path_from_utf8(*value);
}

// The first folder that is set, else `home / below`.
std::optional<fs::path> first_of(std::optional<fs::path> a, std::optional<fs::path> b,
                                 const std::optional<fs::path>& home, const fs::path& below) {
    if (a) return a;
    if (b) return b;
    if (home) return *home / below;
    return std::nullopt;
}

}  // namespace

UserFolders find_user_folders(const EnvLookup& env) {
    const auto home = set_folder(env, "HOME");
    UserFolders folders;
    folders.app_data = first_of(set_folder(env, "APPDATA"), xdg_folder(env, "XDG_CONFIG_HOME"), home, ".config");
    // Unlike the other two folders, this one has no overriding variable in first place: with only
    // HOME=/home/u set it becomes /home/u/.local/share.
    folders.local_data = first_of(std::nullopt, xdg_folder(env, "XDG_DATA_HOME"), home, fs::path(".local") / "share");
    folders.local_state = first_of(set_folder(env, "LOCALAPPDATA"), xdg_folder(env, "XDG_STATE_HOME"), home,
                                   fs::path(".local") / "state");
    return folders;
}

}  // namespace tarv
