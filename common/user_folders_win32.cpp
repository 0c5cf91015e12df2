/*
 * Reads the folders from two environment variables, treating an unset or empty one as absent, with
 * no further fallback.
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

}  // namespace

UserFolders find_user_folders(const EnvLookup& env) {
    UserFolders folders;
    folders.app_data = set_folder(env, "APPDATA");
    folders.local_data = set_folder(env, "LOCALAPPDATA");
    // Logs share the local data folder, so the two are present or absent together.
    folders.local_state = folders.local_data;
    return folders;
}

}  // namespace tarv
