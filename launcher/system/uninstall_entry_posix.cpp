/*
 * Reports that no entry was updated, whatever the arguments.
 */
#include "launcher/system/uninstall_entry.hpp"

namespace tarv::launcher {

Result<bool> update_uninstall_entry(const std::filesystem::path&, std::string_view, std::string_view) { return false; }

}  // namespace tarv::launcher
