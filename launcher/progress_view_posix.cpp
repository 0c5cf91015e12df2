#include "launcher/progress_view.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "launcher/update_text.hpp"

namespace tarv::launcher {
namespace {

constexpr std::chrono::milliseconds LINE_REFRESH{250};

}  // namespace

void show_update_progress(UpdateProgress& progress) {
    if (progress.wait_finished_for(PROGRESS_DELAY)) return;
    // A log file or a pipe gets no carriage returns; the log has the outcome.
    if (isatty(STDERR_FILENO) != 1) {
        progress.wait_finished();
        return;
    }
    std::string shown;
    do {
        const std::string line = progress_line(progress.snapshot());
        if (line != shown) {
            // Back to the line's start, and the rest of a longer line before cleared.
            std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
            std::fflush(stderr);
            shown = line;
        }
    } while (!progress.wait_finished_for(LINE_REFRESH));
    if (!shown.empty()) std::fputs("\n", stderr);
}

}  // namespace tarv::launcher
