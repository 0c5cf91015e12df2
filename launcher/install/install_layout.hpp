#pragma once
// The install folder's layout: the names of the files the launcher keeps
// there, and where the folder is. Executable names carry the platform's
// suffix (".exe" on Windows, none on Linux); every name that includes one is
// built here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::launcher {

inline constexpr std::string_view LOCK_FILE = ".update.lock";
inline constexpr std::string_view STAGING_DIR = ".update";
inline constexpr std::string_view VERSION_FILE = "version.json";
inline constexpr std::string_view STAGED_VERSION_FILE = "version.json.download";
// The highest version installed or found installed here: a lost or damaged
// "version.json" never lowers what a manifest must beat.
inline constexpr std::string_view FLOOR_FILE = "version.floor";
inline constexpr std::string_view STAGED_FLOOR_FILE = "version.floor.download";
// The release keys this install retired, and the copy that restores them.
inline constexpr std::string_view RETIRED_KEYS_FILE = "release-keys.retired";
inline constexpr std::string_view RETIRED_KEYS_COPY_FILE = "version.floor.retired";
// An install under way: the version and digest of the executable being moved
// in, so the next run can finish or undo an install that was cut short.
inline constexpr std::string_view PENDING_FILE = "install.pending";

// The platform this launcher installs builds for, as release manifests name it.
std::string_view release_platform();

// ".exe" on Windows, empty elsewhere.
std::string_view executable_suffix();

std::string overlay_executable_name();                         // tarv-overlay-poc.exe
std::string backup_executable_name();                          // tarv-overlay-poc.previous.exe
std::string staged_executable_name(std::string_view version);  // tarv-overlay-{version}.exe.download

// The name a running launcher is moved aside to before the new one takes its
// place ("tarv-launcher.exe" -> "tarv-launcher.old.exe"); the next start
// removes it.
std::filesystem::path replaced_launcher_path(const std::filesystem::path& launcher);
// tarv-launcher-{version}.exe.download
std::string staged_launcher_name(std::string_view version);

// Windows keeps the name of a running executable from being replaced but
// lets it be renamed; POSIX systems replace it in one rename.
bool running_executable_moves_aside();

// `install_dir` when given, else the folder of the launcher's executable,
// else the current folder.
std::filesystem::path resolve_install_folder(const std::optional<std::filesystem::path>& install_dir,
                                             const std::optional<std::filesystem::path>& own_executable);

}  // namespace tarv::launcher
