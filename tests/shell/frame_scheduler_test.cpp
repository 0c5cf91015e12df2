/*
 * Checks when the frame loop may sleep, when a wake-up draws a frame and when a frame asks the
 * backend. The time is passed into the calls, so the tests step through hundreds of milliseconds
 * without sleeping. next_wait says how to wait and frame_due whether to draw; a true answer from
 * frame_due also uses up the pending repaint, so the order of calls decides the results. A pause
 * takes the place of the pending repaint until resume.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "overlay/shell/frame_scheduler.hpp"

namespace {

using namespace std::chrono_literals;
using tarv::FrameScheduler;
using Wait = FrameScheduler::Wait;
const FrameScheduler::Clock::time_point T0{1000s};

TEST(FrameScheduler, WaitsAsThePendingRepaintSays) {
    FrameScheduler scheduler(T0);
    EXPECT_EQ(scheduler.next_wait(T0), (Wait{Wait::Kind::Poll, {}})) << "the first frame is due at once";
    // This replaces the first frame's repaint, still pending for T0, although it is later: at T0 +
    // 10ms the answer is Until T0 + 250ms and not Poll.
    scheduler.request_repaint_at(T0 + 250ms);
    EXPECT_EQ(scheduler.next_wait(T0 + 10ms), (Wait{Wait::Kind::Until, T0 + 250ms}));
    EXPECT_EQ(scheduler.next_wait(T0 + 250ms), (Wait{Wait::Kind::Poll, {}})) << "due exactly now";
    EXPECT_EQ(scheduler.next_wait(T0 + 900ms), (Wait{Wait::Kind::Poll, {}})) << "overdue";
    ASSERT_TRUE(scheduler.frame_due(false, false, T0 + 900ms));
    EXPECT_EQ(scheduler.next_wait(T0 + 900ms), (Wait{Wait::Kind::Forever, {}})) << "nothing asked for";
}

TEST(FrameScheduler, AFrameRunsOnItsTimeOnInputOrWhenTheAppAsks) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> repaint_in;  // from T0; none pending
        bool input;
        bool app_wants;
        std::chrono::milliseconds now;  // from T0
        bool due;
    };
    const std::vector<Case> cases = {
        {"woken early by nothing of ours", 250ms, false, false, 10ms, false},
        {"the timer's time has come", 250ms, false, false, 250ms, true},
        {"the timer is overdue", 250ms, false, false, 400ms, true},
        {"input before the timer", 250ms, true, false, 10ms, true},
        {"the app's between-frames work asks (the map texture is in)", 250ms, false, true, 10ms, true},
        {"nothing pending: any wake-up", std::nullopt, false, false, 10ms, true},
    };
    for (const Case& c : cases) {
        FrameScheduler scheduler(T0);
        if (c.repaint_in) {
            scheduler.request_repaint_at(T0 + *c.repaint_in);
        } else {
            ASSERT_TRUE(scheduler.frame_due(false, false, T0));  // consumes the first frame's repaint
        }
        EXPECT_EQ(scheduler.frame_due(c.input, c.app_wants, T0 + c.now), c.due) << c.name;
        if (c.due) {
            EXPECT_EQ(scheduler.next_wait(T0 + c.now).kind, Wait::Kind::Forever)
                << c.name << ": a frame consumes the pending repaint";
        } else {
            // A row that expects no frame must set repaint_in, because this branch dereferences
            // it.
            EXPECT_EQ(scheduler.next_wait(T0 + c.now), (Wait{Wait::Kind::Until, T0 + *c.repaint_in}))
                << c.name << ": the pending repaint stays";
        }
    }
}

TEST(FrameScheduler, TheBackendIsAskedOnInputAndOnTheFrameAfter) {
    FrameScheduler scheduler(T0);
    // input of each frame -> asked?
    const std::vector<std::pair<bool, bool>> frames = {
        {false, true},   // the first frame asks
        {false, false},  // timer alone
        {true, true},    // input
        {false, true},   // the frame after input
        {false, false}, {true, true}, {true, true}, {false, true}, {false, false},
    };
    // One scheduler serves all the rows, so their order matters: a row's answer depends on the
    // input of the row before. Two inputs in a row still earn just one extra question, on the
    // first frame without input.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(scheduler.ask_backend(frames[i].first), frames[i].second) << "frame " << i;
    }
}

}  // namespace

namespace {

TEST(FrameScheduler, APausedLoopWakesOnlyToAskAgainAndDrawsAtOnceWhenResumed) {
    FrameScheduler scheduler(T0);
    ASSERT_TRUE(scheduler.frame_due(false, false, T0));
    scheduler.request_repaint_at(T0 + 250ms);

    // Hidden: the loop sleeps until the check, and each check pushes it on.
    scheduler.pause_until(T0 + 100ms);
    EXPECT_EQ(scheduler.next_wait(T0 + 10ms), (Wait{Wait::Kind::Until, T0 + 100ms}));
    scheduler.pause_until(T0 + 350ms);
    // The repaint asked for at T0 + 250ms is overdue by now, yet the answer is the pause's end: a
    // paused loop does not poll for it.
    EXPECT_EQ(scheduler.next_wait(T0 + 300ms), (Wait{Wait::Kind::Until, T0 + 350ms}));
    EXPECT_TRUE(scheduler.paused());

    // Shown again between two of its repaints: the frame is due now, and it
    // asks the backend for the window's new state.
    scheduler.resume(T0 + 320ms);
    EXPECT_FALSE(scheduler.paused());
    EXPECT_TRUE(scheduler.frame_due(false, false, T0 + 320ms));
    EXPECT_TRUE(scheduler.ask_backend(false));

    // Resuming a loop that was not paused changes nothing.
    scheduler.request_repaint_at(T0 + 570ms);
    // If this resume acted, a frame would be due at T0 + 400ms; instead the repaint at T0 + 570ms
    // stands.
    scheduler.resume(T0 + 400ms);
    EXPECT_FALSE(scheduler.frame_due(false, false, T0 + 400ms));
}

}  // namespace
