#include "launcher/launcher_version.hpp"

namespace tarv::launcher {

const char LAUNCHER_VERSION_MARK[] = "tarv-launcher-version=" TARV_LAUNCHER_VERSION;

std::string_view launcher_version() {
    // Read through the whole mark, so no build keeps only its tail.
    const std::string_view mark(LAUNCHER_VERSION_MARK);
    return mark.substr(mark.find('=') + 1);
}

}  // namespace tarv::launcher
