#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "launcher/update_log.hpp"
#include "tests/launcher/faulty_file_system.hpp"
#include "tests/launcher/test_support.hpp"

namespace tarv::launcher {
namespace {

// The overlay's log when the launcher has no standard handles: the last
// run's file is kept once, cut to the limit, so what stays on the disk is
// bounded whatever the overlay wrote.
TEST(OverlayLog, TheLastRunsFileIsKeptOnceAndBounded) {
    const std::string at_limit(OVERLAY_LOG_LIMIT, 'y');
    const std::string past_limit = std::string(OVERLAY_LOG_LIMIT - 4, 'x') + "tail of the run\n";
    const std::string cut =
        past_limit.substr(0, OVERLAY_LOG_LIMIT - OVERLAY_LOG_CUT_NOTE.size()) + std::string(OVERLAY_LOG_CUT_NOTE);
    const struct {
        const char* name;
        std::optional<std::string> current;
        std::optional<std::string> previous;
        std::set<std::pair<std::string, std::string>> faults;
        std::optional<std::string> previous_after;
        // The file this run's start empties; absent: moved away.
        std::optional<std::string> current_after;
    } cases[] = {
        {"first run", {}, {}, {}, {}, {}},
        {"a run before", "run 2\n", "run 1\n", {}, "run 2\n", {}},
        {"exactly the limit", at_limit, {}, {}, at_limit, {}},
        {"past the limit", past_limit, "run 1\n", {}, cut, past_limit},
        // A failed step loses the last run's lines, never the bound.
        {"the move fails", "run 2\n", "run 1\n", {{"rename", "overlay.log"}}, "run 1\n", "run 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir dir;
        const auto current = dir.path() / OVERLAY_LOG_FILE;
        const auto previous = dir.path() / OVERLAY_PREVIOUS_LOG_FILE;
        if (c.current) testing::write_file(current, *c.current);
        if (c.previous) testing::write_file(previous, *c.previous);
        testing::FaultyFileSystem fs;
        fs.faults = c.faults;
        EXPECT_EQ(prepare_overlay_log(fs, dir.path()), current);
        EXPECT_EQ(testing::read_file(previous), c.previous_after);
        EXPECT_EQ(testing::read_file(current), c.current_after);
        EXPECT_LE(testing::read_file(previous).value_or("").size(), OVERLAY_LOG_LIMIT);
    }
}

}  // namespace
}  // namespace tarv::launcher
