#include "launcher/release/channel.hpp"

#include <fmt/format.h>

#include "launcher/release/manifest.hpp"

namespace tarv::launcher {

bool is_known_channel(std::string_view name) { return name == RELEASE_CHANNEL || name == BETA_CHANNEL; }

ChannelChoice choose_channel(const std::optional<std::string>& flag, const std::optional<std::string>& variable,
                             const std::optional<std::string>& remembered) {
    ChannelChoice choice{std::string(RELEASE_CHANNEL)};
    const bool remembered_known = remembered && is_known_channel(*remembered);
    std::optional<std::string> chosen = flag;
    if (!chosen && variable) {
        if (is_known_channel(*variable)) {
            chosen = variable;
        } else {
            // The variable names no channel, as if it were unset.
            choice.note = "OVERLAY_UPDATE_CHANNEL names no channel (stable or beta); it is ignored";
        }
    }
    if (chosen) {
        choice.channel = *chosen;
        choice.remember = !remembered_known || *remembered != *chosen;
    } else if (remembered_known) {
        choice.channel = *remembered;
    } else if (remembered) {
        choice.note =
            fmt::format("the install folder's {} file names no channel; following {}", CHANNEL_FILE, choice.channel);
    }
    return choice;
}

std::string below_installed_note(std::string_view channel, const Version& offered, const Version& installed) {
    // Only a pre-release installed (as betas are) says where it came from:
    // an install above the offered full release otherwise is on a halted
    // staged release, or was told its version, and has nothing to learn.
    if (installed.pre_release.empty() || compare_versions(offered, installed) >= 0) return {};
    return fmt::format("{} {} is below the installed {}; staying until a higher {} release", channel,
                       canonical_text(offered), canonical_text(installed), channel);
}

}  // namespace tarv::launcher
