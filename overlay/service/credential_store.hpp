#pragma once
// The stored bearer token, bound to the feed URL it was issued for. The file
// never holds the token in plain form: it is protected for the current user
// account and written as base64.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/user_folders.hpp"

namespace tarv {

// Every function takes the user's folders that start-up found: the worker
// that calls them never reads the environment.

// "{app data}/Korvex/overlay-auth.json"; absent without an application-data
// folder.
std::optional<std::filesystem::path> auth_file_path(const UserFolders& folders);

// The token saved for exactly this feed URL; absent on any failure, silently.
std::optional<std::string> load_stored_token(const UserFolders& folders, std::string_view me_url);

// Replaces the file atomically, so a failed save leaves the previous one whole.
Status save_stored_auth(const UserFolders& folders, std::string_view me_url, std::string_view token);

// Deletes the file; every failure is ignored.
void forget_stored_auth(const UserFolders& folders);

// Per-user protection of the token bytes: DPAPI on Windows; elsewhere a
// secretbox under a random key kept in a file only this account can read,
// under the local data folder.
Result<std::string> protect_token(const UserFolders& folders, std::string_view token);
std::optional<std::string> unprotect_token(const UserFolders& folders, std::string_view sealed);

// Standard base64 (RFC 4648 alphabet, "=" padding). Decoding is strict:
// anything else gives nothing.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tarv
