// The real worker against tools/devservice over loopback, with a virtual
// clock: pauses take milliseconds, and the countdown follows the pauses alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "overlay/service/credential_store.hpp"
#include "overlay/service/link_worker.hpp"
#include "tests/service/devservice_harness.hpp"

namespace tarv {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// Turns a state into the text the tests match by prefix. Pairing puts the seconds before the
// command, because code_of() takes the text after the last space and the countdown test reads the
// number right after "state Pairing ".
std::string describe(const LinkState& state) {
    // std::visit needs an overload for each alternative, so a new LinkState alternative fails to
    // compile here until it gets a text.
    struct {
        std::string operator()(const link_state::Connecting&) const { return "Connecting"; }
        std::string operator()(const link_state::Pairing& p) const {
            return fmt::format("Pairing {} {}", p.secs_left, p.command);
        }
        std::string operator()(const link_state::Live&) const { return "Live"; }
        std::string operator()(const link_state::Mock&) const { return "Mock"; }
        std::string operator()(const link_state::Problem& p) const { return "Problem " + p.message; }
    } visitor;
    return std::visit(visitor, state);
}

// Returns the index of the first match at or after `from`, or -1 when there is none. The index is
// signed so that tests can compare it with 0 and step to its neighbours; `from` must not be
// negative.
std::ptrdiff_t find(const Events& events, std::string_view prefix, std::ptrdiff_t from = 0) {
    for (auto i = from; i < static_cast<std::ptrdiff_t>(events.size()); ++i) {
        if (events[static_cast<std::size_t>(i)].starts_with(prefix)) return i;
    }
    return -1;
}

// Counts by prefix, so a short prefix takes in more: "fetch GET" covers both the status requests
// and the feed requests.
std::ptrdiff_t count(const Events& events, std::string_view prefix) {
    return std::ranges::count_if(events, [&](const std::string& e) { return e.starts_with(prefix); });
}

// Runs the worker on its own thread and records, in order, every state it
// sets ("state ..."), every request ("fetch METHOD TARGET") and every pause
// ("sleep MS").
class WorkerRun {
public:
    // The hooks are filled in before config is moved into config_, and the thread starts last,
    // because its lambda reads link_ and config_ as soon as it runs. The hooks capture `this`, so
    // the object must stay where it is while the worker lives.
    WorkerRun(SharedLink& link, LinkWorkerConfig config) : link_(link) {
        config.fetch = [this, origin = origin_of(config.feed_url)](const http::Request& request) {
            std::string target = request.url.substr(origin.size());
            for (const auto& [name, value] : request.query) {
                // The first parameter is joined with '?' and later ones with '&'. Values are
                // logged as given, without percent-encoding.
                target += fmt::format("{}{}={}", target.find('?') == std::string::npos ? '?' : '&', name, value);
            }
            // Logged before the request is made, so a request that fetch_text() refuses still
            // appears in the events.
            add(fmt::format("fetch {} {}", request.method, target));
            return fetch_text(request);
        };
        // Virtual time moves only in the sleep hook, so a slow request takes nothing off a
        // countdown.
        config.now = [this] {
            return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(virtual_ticks_.load()));
        };
        config.sleep = [this](std::chrono::steady_clock::duration d) {
            add(fmt::format("sleep {}", std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
            virtual_ticks_ += d.count();
            // A real pause of a thousandth keeps the order of events realistic: 2000 ms takes 2 ms
            // and 5000 ms takes 5 ms. It also bounds how long the destructor waits for a worker
            // that is in a pause.
            std::this_thread::sleep_for(d / 1000);
        };
        config.observe = [this](const LinkState& state) { add("state " + describe(state)); };
        config_ = std::move(config);
        thread_ = std::jthread([this](std::stop_token stop) { run_link_worker(link_, config_, stop); });
    }
    // The stop request comes first, as otherwise the join would wait for a worker that keeps
    // polling. After join() the thread is no longer joinable, and joining it again would throw.
    ~WorkerRun() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }

    // Waits (real time) until `done` holds for the events so far.
    template <typename Pred>
    Events wait_until(Pred done, std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mutex_);
        // The result of the wait is dropped: on a timeout the caller gets the events so far and
        // its own assertions report what is missing. `done` runs with mutex_ held, so it must not
        // call events(), which locks the same mutex.
        changed_.wait_for(lock, limit, [&] { return done(events_); });
        return events_;
    }
    // The worker goes on while the test wakes up, so the returned list can hold more than the
    // awaited event. Tests therefore look at positions and lower bounds unless the script of the
    // service fixes the count.
    Events wait_for_event(const std::string& prefix, std::ptrdiff_t occurrences = 1) {
        return wait_until([&](const Events& e) { return count(e, prefix) >= occurrences; });
    }
    Events events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Asks for no stop, so it returns only when run_link_worker() ends by itself.
    void join() { thread_.join(); }

private:
    static std::string origin_of(const std::string& url) {
        const auto slash = url.find('/', url.find("://") + 3);
        return slash == std::string::npos ? url : url.substr(0, slash);
    }
    void add(std::string event) {
        {
            // The worker thread appends while the test thread reads. The lock is let go before the
            // notification, so a woken waiter can take it at once.
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }

    SharedLink& link_;
    LinkWorkerConfig config_;
    // Kept as raw clock ticks from 0, because an atomic integer supports += and an atomic
    // time_point does not.
    std::atomic<std::chrono::steady_clock::rep> virtual_ticks_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    Events events_;
    // Declared last, so it is destroyed before the mutex, the events and the configuration that
    // the worker's hooks use.
    std::jthread thread_;
};

class LinkWorker : public test::DevServiceTest {
protected:
    void SetUp() override {
        DevServiceTest::SetUp();
        // A fatal failure in the base SetUp() leaves just that function, so it has to be checked
        // here before the members are used.
        if (HasFatalFailure()) return;
        ASSERT_FALSE(dir_.path().empty());
        env_.set("APPDATA", (dir_.path() / "roaming").string());
        env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
    }

    LinkWorkerConfig config(std::optional<std::string> env_token = std::nullopt) const {
        LinkWorkerConfig c;
        c.feed_url = service_->feed_url();
        c.env_token = std::move(env_token);
        c.folders = find_user_folders();
        return c;
    }
    // The service accepts `token`, and the credentials file holds it.
    void store_valid_token(const std::string& token) const {
        ASSERT_TRUE(service_->control("token?value=" + token));
        ASSERT_TRUE(save_stored_auth(find_user_folders(), service_->feed_url(), token));
    }
    static std::string code_of(const Events& events) {
        const auto i = find(events, "state Pairing");
        if (i < 0) return {};
        const auto& e = events[static_cast<std::size_t>(i)];
        return e.substr(e.rfind(' ') + 1);
    }

    test::ScratchDir dir_;
    test::ScopedEnv env_;
    SharedLink link_;
};

TEST_F(LinkWorker, LinksThroughTheChatCodeThenPollsTheFeed) {
    WorkerRun run(link_, config());
    auto events = run.wait_for_event("state Pairing");
    ASSERT_EQ(find(events, "state Connecting"), 0) << ::testing::PrintToString(events);
    EXPECT_EQ(events[1], "fetch POST /api/overlay/link/start");
    const std::string code = code_of(events);
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(events[2], "state Pairing 300 !overlay " + code);

    ASSERT_TRUE(service_->control("chat", "!overlay " + code));
    events = run.wait_for_event("state Live");
    ASSERT_GE(find(events, "state Live"), 0) << ::testing::PrintToString(events);
    EXPECT_GE(find(events, "fetch GET /api/overlay/link/status?code=" + code), 0);
    EXPECT_EQ(count(events, "state Problem"), 0);

    const auto snapshot = link_.snapshot();
    ASSERT_TRUE(snapshot.feed);
    ASSERT_TRUE(snapshot.feed->me);
    EXPECT_EQ(snapshot.feed->me->name, "Mossback");
    // The token was saved for the feed URL in use.
    const auto saved = load_stored_token(find_user_folders(), service_->feed_url());
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->starts_with("tok-"));
}

TEST_F(LinkWorker, OverlayTokenIsUsedInsteadOfTheStoredOne) {
    ASSERT_TRUE(
        save_stored_auth(find_user_folders(), service_->feed_url(), "tok-stale"));  // the service does not know it
    ASSERT_TRUE(service_->control("token?value=tok-env"));
    WorkerRun run(link_, production_link_worker_config({false, service_->feed_url(), "tok-env", find_user_folders()}));
    const auto events = run.wait_for_event("state Live");
    ASSERT_GE(find(events, "state Live"), 0) << ::testing::PrintToString(events);
    EXPECT_EQ(events.front(), "fetch GET /api/overlay/me");
    EXPECT_EQ(find(events, "fetch POST"), -1);
    EXPECT_EQ(load_stored_token(find_user_folders(), service_->feed_url()), "tok-stale");
}

TEST_F(LinkWorker, StoredTokenIsOfferedOnlyToItsOwnFeedUrl) {
    struct Case {
        std::string stored_for;
        const char* first_request;
    };
    const Case cases[] = {
        {service_->feed_url(), "fetch GET /api/overlay/me"},
        {service_->feed_url() + "/", "fetch POST /api/overlay/link/start"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(service_->control("token?value=tok-file"));
        ASSERT_TRUE(save_stored_auth(find_user_folders(), c.stored_for, "tok-file"));
        WorkerRun run(link_, config());
        const auto events = run.wait_for_event("fetch");
        EXPECT_EQ(events.at(find(events, "fetch")), c.first_request) << c.stored_for;
    }
}

// The base loses one "/me", so ".../overlay/me/me" gives ".../overlay/me", and the link routes are
// looked for below that. The service's own log confirms the path that was really sent.
TEST_F(LinkWorker, FeedUrlEndingInMeTwiceLinksBelowTheFirstMe) {
    auto c = config();
    c.feed_url += "/me";
    WorkerRun run(link_, c);
    const auto events = run.wait_for_event("sleep");
    EXPECT_EQ(events.at(1), "fetch POST /api/overlay/me/link/start");
    EXPECT_EQ(service_->log().at(0), "POST /api/overlay/me/link/start");
    // The stand-in has no such route: shown as a problem, retried after the link delay.
    EXPECT_EQ(events.at(2).substr(0, 19), "state Problem HTTP ");
    // Position 3 follows Connecting, the request and the Problem. A failed link start waits 5000
    // ms, not the 2000 ms used between polls.
    EXPECT_EQ(events.at(3), "sleep 5000");
}

// A service whose codes expire at once is not asked for new ones in a loop.
TEST_F(LinkWorker, CodeWithNoTimeLeftIsReplacedAfterTheLinkDelay) {
    ASSERT_TRUE(service_->control("config?expires_in=0"));
    WorkerRun run(link_, config());
    // Waiting for the third link start gives at least two gaps between link starts to examine.
    const auto events = run.wait_for_event("fetch POST", 3);
    const auto first = find(events, "state Pairing");
    ASSERT_GE(first, 0);
    EXPECT_TRUE(events[static_cast<std::size_t>(first)].starts_with("state Pairing 0 !overlay "));
    EXPECT_EQ(events.at(static_cast<std::size_t>(first) + 1), "sleep 5000");
    EXPECT_EQ(events.at(static_cast<std::size_t>(first) + 2), "state Connecting");
    // Every link start but the first comes after a pause of the link delay.
    for (std::ptrdiff_t i = find(events, "fetch POST", 1); i >= 0; i = find(events, "fetch POST", i + 1)) {
        const Events before(events.begin(), events.begin() + i);
        // The first link start has no other before it and so needs no pause. For the second, the
        // events before it are Connecting, fetch POST, Pairing 0, sleep 5000 and Connecting.
        if (find(before, "fetch POST") < 0) continue;
        // Searching backwards finds the pause nearest to this link start, so an earlier long pause
        // cannot hide a later short one.
        const auto last_sleep =
            std::find_if(before.rbegin(), before.rend(), [](const std::string& e) { return e.starts_with("sleep"); });
        ASSERT_NE(last_sleep, before.rend()) << ::testing::PrintToString(events);
        EXPECT_EQ(*last_sleep, "sleep 5000");
    }
    // A code with no time left is not worth a status request.
    EXPECT_EQ(count(events, "fetch GET"), 0);
}

// A refusal of the token the link has just given waits the link delay before
// the next link; a token refused after it once worked links anew at once (see
// RefusedTokenDeletesTheFileAndRelinksWithoutAProblem).
TEST_F(LinkWorker, AFreshTokenRefusedAtOnceRelinksAfterTheLinkDelay) {
    ASSERT_TRUE(service_->control("fault?route=feed&times=1&mode=status&status=401"));
    WorkerRun run(link_, config());
    const std::string code = code_of(run.wait_for_event("state Pairing"));
    ASSERT_TRUE(service_->control("chat", "!overlay " + code));
    const auto events = run.wait_for_event("fetch POST", 2);
    const auto feed = find(events, "fetch GET /api/overlay/me");
    ASSERT_GE(feed, 0) << ::testing::PrintToString(events);
    EXPECT_EQ(events.at(static_cast<std::size_t>(feed) + 1), "sleep 5000");
    EXPECT_EQ(events.at(static_cast<std::size_t>(feed) + 2), "state Connecting");
    EXPECT_EQ(count(events, "state Problem"), 0) << ::testing::PrintToString(events);
    EXPECT_FALSE(std::filesystem::exists(*auth_file_path(find_user_folders())));
}

// CR, LF or NUL cannot be sent in a header: such a token is dropped like a
// refused one, not shown as a Problem every 2 s for ever.
TEST_F(LinkWorker, ATokenThatCannotBeAHeaderIsDroppedAndLinkedAnew) {
    // The last token is built with its length, because a plain C string would end at the NUL and
    // leave just "tok", which is a valid header value.
    for (const std::string& token :
         {std::string("tok\r\nX-Evil: 1"), std::string("tok\nx"), std::string("tok\0x", 5)}) {
        SharedLink link;
        WorkerRun run(link, config(token));
        const auto events = run.wait_for_event("state Pairing");
        // The token is dropped before any feed request is made with it, so the worker goes
        // straight to linking.
        EXPECT_EQ(count(events, "fetch GET /api/overlay/me"), 0) << ::testing::PrintToString(events);
        EXPECT_EQ(count(events, "state Problem"), 0) << ::testing::PrintToString(events);
        EXPECT_EQ(events.at(0), "state Connecting") << "a token that never worked relinks at once";
    }
}

// Each poll pause takes 2 s off the virtual clock, so 125 is followed by 123 and 121. From 1 the
// next value shown is 0, never a negative one, and the 5 after it belongs to the next code.
TEST_F(LinkWorker, CountdownFollowsThePausesDownToZero) {
    struct Case {
        int expires_in;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {125, {"125", "123", "121"}}, {5, {"5", "3", "1", "0", "5"}},  // at 0 a new code follows at once
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(service_->control(fmt::format("config?expires_in={}", c.expires_in)));
        SharedLink link;
        WorkerRun run(link, config());
        const auto events = run.wait_for_event("state Pairing", static_cast<std::ptrdiff_t>(c.shown.size()));
        std::vector<std::string> shown;
        for (const auto& e : events) {
            // "state Pairing " has 14 characters, so the number runs from position 14 to the next
            // space: "state Pairing 125 !overlay ..." gives "125".
            if (e.starts_with("state Pairing")) shown.push_back(e.substr(14, e.find(' ', 14) - 14));
        }
        // Checked before the resize, which would otherwise fill a short list with empty strings.
        // The resize itself cuts off states that were recorded after the awaited one.
        ASSERT_GE(shown.size(), c.shown.size()) << ::testing::PrintToString(events);
        shown.resize(c.shown.size());
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(LinkWorker, StatusRepliesThatDoNotLink) {
    struct Case {
        const char* fault;
        bool new_code_next;  // after the link delay
    };
    const Case cases[] = {
        {"mode=linked-no-token", false},  // still pending
        {"mode=status&status=500", false},
        {"mode=garbage", false},
        {"mode=expired", true},  // the service's "expired": a new code, not in a loop
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(service_->control("reset"));
        ASSERT_TRUE(service_->control(fmt::format("fault?route=status&times=1&{}", c.fault)));
        SharedLink link;
        WorkerRun run(link, config());
        const auto events = run.wait_for_event("fetch GET", 2);
        const auto status = find(events, "fetch GET");
        ASSERT_GE(status, 0) << c.fault;
        const auto& after = events.at(static_cast<std::size_t>(status) + 1);
        if (c.new_code_next) {
            EXPECT_EQ(after, "sleep 5000") << c.fault;
            EXPECT_EQ(events.at(static_cast<std::size_t>(status) + 2), "state Connecting") << c.fault;
        } else {
            EXPECT_EQ(after, "sleep 2000") << c.fault;
            EXPECT_TRUE(events.at(static_cast<std::size_t>(status) + 2).starts_with("state Pairing")) << c.fault;
        }
        EXPECT_EQ(count(events, "state Problem"), 0) << c.fault;
        EXPECT_EQ(load_stored_token(find_user_folders(), service_->feed_url()), std::nullopt) << c.fault;
    }
}

// A failed start gives Connecting, fetch, Problem, sleep 5000, and then Connecting and fetch again
// before the code appears. The garbage case compares just the start, as the parser's own message
// follows.
TEST_F(LinkWorker, LinkStartFailuresAreShownAndRetriedAfterTheLinkDelay) {
    struct Case {
        const char* fault;
        const char* problem;
    };
    const Case cases[] = {
        {"mode=status&status=500&body=boom", "state Problem HTTP 500: boom"},
        {"mode=garbage", "state Problem bad pairing response: "},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(service_->control(fmt::format("fault?route=start&times=1&{}", c.fault)));
        SharedLink link;
        WorkerRun run(link, config());
        const auto events = run.wait_for_event("state Pairing");
        ASSERT_GE(events.size(), 6u) << ::testing::PrintToString(events);
        EXPECT_EQ(events[0], "state Connecting");
        EXPECT_TRUE(events[2].starts_with(c.problem)) << events[2];
        EXPECT_EQ(events[3], "sleep 5000");
        EXPECT_EQ(events[4], "state Connecting");
    }
}

TEST_F(LinkWorker, RefusedTokenDeletesTheFileAndRelinksWithoutAProblem) {
    // The refusal counts by its status even when its body is too large to read.
    for (const char* refusal : {"revoke", "fault?route=feed&mode=endless&status=401"}) {
        ASSERT_TRUE(service_->control("reset"));
        store_valid_token("tok-file");
        SharedLink link;
        WorkerRun run(link, config());
        run.wait_for_event("state Live");
        ASSERT_TRUE(service_->control(refusal));
        const auto events = run.wait_for_event("state Pairing");
        const auto live = find(events, "state Live");
        ASSERT_GE(live, 0);
        const Events tail(events.begin() + live + 1, events.end());
        EXPECT_EQ(count(tail, "state Problem"), 0) << refusal << ::testing::PrintToString(tail);
        const auto connecting = find(tail, "state Connecting");
        ASSERT_GE(connecting, 1) << refusal;
        EXPECT_EQ(tail.at(static_cast<std::size_t>(connecting) - 1), "fetch GET /api/overlay/me");
        EXPECT_EQ(tail.at(static_cast<std::size_t>(connecting) + 1), "fetch POST /api/overlay/link/start");
        EXPECT_FALSE(std::filesystem::exists(*auth_file_path(find_user_folders()))) << refusal;
        // The last good feed stays for the views.
        EXPECT_TRUE(link.snapshot().feed);
    }
}

TEST_F(LinkWorker, OtherFeedFailuresShowAProblemAndKeepTheToken) {
    struct Case {
        const char* fault;
        const char* problem;
    };
    const Case cases[] = {
        {"mode=status&status=403&body=nope", "state Problem HTTP 403: nope"},
        {"mode=status&status=500&body=nope", "state Problem HTTP 500: nope"},
        {"mode=garbage", "state Problem bad feed response: "},
        {"mode=endless", "state Problem response body is larger than the 4194304-byte limit"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(service_->control("reset"));
        store_valid_token("tok-file");
        ASSERT_TRUE(service_->control(fmt::format("fault?route=feed&times=2&{}", c.fault)));
        SharedLink link;
        WorkerRun run(link, config());
        const auto events = run.wait_for_event("state Live");
        ASSERT_GE(events.size(), 8u) << c.fault << ::testing::PrintToString(events);
        for (std::size_t i : {0u, 3u, 6u}) EXPECT_EQ(events[i], "fetch GET /api/overlay/me") << c.fault;
        for (std::size_t i : {1u, 4u}) EXPECT_TRUE(events[i].starts_with(c.problem)) << events[i];
        for (std::size_t i : {2u, 5u}) EXPECT_EQ(events[i], "sleep 2000") << c.fault;
        EXPECT_EQ(events[7], "state Live") << c.fault;
        EXPECT_EQ(load_stored_token(find_user_folders(), service_->feed_url()), "tok-file");
    }
}

TEST_F(LinkWorker, ProblemKeepsTheLastGoodFeed) {
    store_valid_token("tok-file");
    WorkerRun run(link_, config());
    run.wait_for_event("state Live");
    // No number of times is given, and the snapshot below relies on the fault lasting, since a
    // later good poll would set Live again.
    ASSERT_TRUE(service_->control("fault?route=feed&mode=status&status=500&body=x"));
    run.wait_for_event("state Problem");
    const auto snapshot = link_.snapshot();
    EXPECT_EQ(snapshot.state, LinkState(link_state::Problem{"HTTP 500: x"}));
    EXPECT_TRUE(snapshot.feed);
}

// The body decodes to "<h1>", CR, LF, "Down</h1>" and 300 times x. CR and LF each become one
// space, hence the two spaces in the expected text.
TEST_F(LinkWorker, AnErrorPageIsShownAsTheStartOfOneLine) {
    store_valid_token("tok-file");
    WorkerRun run(link_, config());
    run.wait_for_event("state Live");
    const std::string tail(300, 'x');
    ASSERT_TRUE(service_->control("fault?route=feed&mode=status&status=502&body=%3Ch1%3E%0D%0ADown%3C%2Fh1%3E" + tail));
    run.wait_for_event("state Problem");
    // "HTTP 502: " has 10 characters, so cutting at 10 + ERROR_BODY_EXCERPT keeps exactly that
    // much of the body. The three bytes added after it are the UTF-8 ellipsis. The body has 315
    // characters and must be longer than the excerpt.
    const std::string shown = "HTTP 502: <h1>  Down</h1>" + tail;
    EXPECT_EQ(link_.snapshot().state,
              LinkState(link_state::Problem{shown.substr(0, 10 + ERROR_BODY_EXCERPT) + "\xE2\x80\xA6"}));
}

// Live means that a feed arrived and could be read. Trouble reported inside the feed stays in its
// ok and error fields and does not become a Problem.
TEST_F(LinkWorker, FeedWithOkFalseIsStillLive) {
    store_valid_token("tok-file");
    ASSERT_TRUE(service_->control("fault?route=feed&mode=ok-false&body=restarting"));
    WorkerRun run(link_, config());
    run.wait_for_event("state Live");
    const auto snapshot = link_.snapshot();
    EXPECT_EQ(snapshot.state, LinkState(link_state::Live{}));
    ASSERT_TRUE(snapshot.feed);
    EXPECT_FALSE(snapshot.feed->ok);
    EXPECT_EQ(snapshot.feed->error, "restarting");
}

TEST_F(LinkWorker, LinkedButUnsavedTokenIsStillUsed) {
    env_.unset("APPDATA");
    env_.unset("XDG_CONFIG_HOME");
    env_.unset("HOME");
    WorkerRun run(link_, config());
    const std::string code = code_of(run.wait_for_event("state Pairing"));
    ASSERT_TRUE(service_->control("chat", "!overlay " + code));
    const auto events = run.wait_for_event("state Live");
    const auto problem = find(events, "state Problem");
    ASSERT_GE(problem, 0) << ::testing::PrintToString(events);
    EXPECT_EQ(events[static_cast<std::size_t>(problem)],
              "state Problem linked, but could not save token: APPDATA is unavailable");
    EXPECT_EQ(events.at(static_cast<std::size_t>(problem) + 1), "fetch GET /api/overlay/me");
    EXPECT_EQ(events.at(static_cast<std::size_t>(problem) + 2), "state Live");
}

TEST_F(LinkWorker, MockModePublishesTheSampleAndMakesNoRequest) {
    store_valid_token("tok-file");
    auto c = config();
    c.mock = true;
    WorkerRun run(link_, c);
    run.join();  // mock mode ends the thread by itself
    EXPECT_EQ(run.events(), Events{"state Mock"});
    const auto snapshot = link_.snapshot();
    EXPECT_EQ(snapshot.state, LinkState(link_state::Mock{}));
    ASSERT_TRUE(snapshot.feed);
    EXPECT_EQ(*snapshot.feed, read_feed(SAMPLE_FEED).value());
    EXPECT_TRUE(service_->log().empty());
    EXPECT_EQ(load_stored_token(find_user_folders(), service_->feed_url()), "tok-file");
}

// The same service is addressed by number instead of by name. The events list a fetch because the
// hook logs it before fetch_text() refuses; the empty service log shows that nothing was sent.
TEST_F(LinkWorker, PlainHttpToAnotherHostIsRefusedLikeAFailedRequest) {
    auto c = config();
    c.feed_url = fmt::format("http://127.0.0.1:{}/api/overlay/me", service_->port());
    WorkerRun run(link_, c);
    const auto events = run.wait_for_event("sleep", 2);
    EXPECT_EQ(events.at(2), "state Problem insecure service URLs are not allowed");
    EXPECT_EQ(events.at(3), "sleep 5000");
    EXPECT_TRUE(service_->log().empty());
}

// Run under ThreadSanitizer too: the worker publishes while this thread takes
// frame snapshots, as the frame loop does.
TEST_F(LinkWorker, SnapshotsStayConsistentWhileTheWorkerPublishes) {
    store_valid_token("tok-file");
    // The first three polls fail and later ones succeed, so until the first Live there is no feed,
    // and from then on no other state. That is why a snapshot in another state must have no feed.
    ASSERT_TRUE(service_->control("fault?route=feed&mode=garbage&times=3"));
    WorkerRun run(link_, config());
    // A real-time limit, so that a worker that never gets to five Live states fails the checks
    // below instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int snapshots = 0;
    while (count(run.events(), "state Live") < 5 && std::chrono::steady_clock::now() < deadline) {
        const auto snapshot = link_.snapshot();
        ++snapshots;
        // A Live state always comes with the feed it was set with.
        if (std::holds_alternative<link_state::Live>(snapshot.state)) {
            ASSERT_TRUE(snapshot.feed);
            ASSERT_TRUE(snapshot.feed->me);
        } else {
            EXPECT_FALSE(snapshot.feed) << describe(snapshot.state);
        }
    }
    const auto events = run.events();
    EXPECT_EQ(count(events, "state Problem"), 3);
    EXPECT_GE(count(events, "state Live"), 5);
    EXPECT_GT(snapshots, 5);
}

}  // namespace
}  // namespace tarv
