#pragma once
// Which release channel an install follows: the launcher's "--channel" over
// OVERLAY_UPDATE_CHANNEL over the channel the install folder remembers, and
// "stable" when none names one. Pure, so every case is a row of a table.

#include <optional>
#include <string>
#include <string_view>

#include "launcher/release/semver.hpp"

namespace tarv::launcher {

// In the install folder: the channel a flag or the variable chose last, so
// that a start without either stays on it.
inline constexpr std::string_view CHANNEL_FILE = "channel";
inline constexpr std::string_view BETA_CHANNEL = "beta";

bool is_known_channel(std::string_view name);

struct ChannelChoice {
    std::string channel;
    // The flag or the variable chose a channel the folder does not remember yet.
    bool remember = false;
    // A line for the log when the variable or the folder names no channel
    // this launcher knows; empty otherwise.
    std::string note{};
};

// `flag` is known already: the command line refuses other names.
ChannelChoice choose_channel(const std::optional<std::string>& flag, const std::optional<std::string>& variable,
                             const std::optional<std::string>& remembered);

// Why nothing is installed when the channel's release is below an installed
// pre-release (an install back from beta waits for a higher stable
// release); empty otherwise.
std::string below_installed_note(std::string_view channel, const Version& offered, const Version& installed);

}  // namespace tarv::launcher
