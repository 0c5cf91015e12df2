/*
 * Runs the folder lookup with `env_var` as the source of values.
 */
#include "common/user_folders.hpp"

namespace tarv {

UserFolders find_user_folders() { return find_user_folders(env_var); }

}  // namespace tarv
