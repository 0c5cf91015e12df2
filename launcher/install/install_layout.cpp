#include "launcher/install/install_layout.hpp"

#include <fmt/format.h>

namespace tarv::launcher {

std::string overlay_executable_name() { return fmt::format("tarv-overlay-poc{}", executable_suffix()); }

std::string backup_executable_name() { return fmt::format("tarv-overlay-poc.previous{}", executable_suffix()); }

std::string staged_executable_name(std::string_view version) {
    return fmt::format("tarv-overlay-{}{}.download", version, executable_suffix());
}

std::filesystem::path replaced_launcher_path(const std::filesystem::path& launcher) {
    auto name = launcher.stem();
    name += ".old";
    name += launcher.extension();
    return launcher.parent_path() / name;
}

std::string staged_launcher_name(std::string_view version) {
    return fmt::format("tarv-launcher-{}{}.download", version, executable_suffix());
}

std::filesystem::path resolve_install_folder(const std::optional<std::filesystem::path>& install_dir,
                                             const std::optional<std::filesystem::path>& own_executable) {
    if (install_dir) return *install_dir;
    if (own_executable && own_executable->has_parent_path()) return own_executable->parent_path();
    return ".";
}

}  // namespace tarv::launcher
