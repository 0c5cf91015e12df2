#pragma once
// Process environment and the program's own location.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarv {

// The variable's value; absent when unset or when the value is not valid
// Unicode.
std::optional<std::string> env_var(const char* name);

// A stand-in for env_var: code that resolves settings takes one, so tests
// hand it a table instead of changing the process's environment.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// Full path of the running executable, when the system can tell it.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace tarv
