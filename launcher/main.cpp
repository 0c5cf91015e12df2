#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/system/file_system.hpp"
#include "launcher/launcher.hpp"
#include "launcher/system/process.hpp"

namespace {

// The keys this program was built with (OVERLAY_RELEASE_PUBKEY and
// OVERLAY_RELEASE_BACKUP_PUBKEY); one library serves launchers built with
// different keys.
std::vector<std::string> built_in_release_keys() {
    std::vector<std::string> keys;
    for (const std::string_view key : {TARV_RELEASE_PUBKEY, TARV_RELEASE_BACKUP_PUBKEY}) {
        if (!key.empty()) keys.emplace_back(key);
    }
    return keys;
}

}  // namespace

int main(int argc, char** argv) {
    // The update step keeps its own exceptions; this catches what is left
    // (an allocation that fails while reading the command line) so that the
    // user sees a reason instead of a crash.
    try {
        const auto args = tarv::native_process_arguments(argc, argv);
        return tarv::launcher::run_launcher(args, tarv::launcher::real_file_system(), built_in_release_keys());
    } catch (const std::exception& e) {
        tarv::launcher::show_error_dialog(std::string("The Tarv Overlay launcher failed.\n\n") + e.what());
    } catch (...) {
        tarv::launcher::show_error_dialog("The Tarv Overlay launcher failed.");
    }
    return 1;
}
