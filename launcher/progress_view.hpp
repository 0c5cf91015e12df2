#pragma once
// Shows an update that runs on another thread, once it has taken longer than
// PROGRESS_DELAY: most updates (a patch, "already current") end sooner and
// show nothing. On Windows a small window of its own, with a Skip button (its
// close box does the same); elsewhere a line on standard error when that is a
// terminal, and nothing when it is not.

#include <chrono>

#include "launcher/update_progress.hpp"

namespace tarv::launcher {

inline constexpr std::chrono::milliseconds PROGRESS_DELAY{1000};

// Returns once `progress` is finished; a window that cannot be made only
// means waiting without one.
void show_update_progress(UpdateProgress& progress);

}  // namespace tarv::launcher
