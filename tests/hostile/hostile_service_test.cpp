// The real overlay, in a real window, against a stand-in service that
// misbehaves in one way per case. Whatever the service does, the overlay must
// keep running at its frame cadence without growing, show the failure as one
// line, and never print the token or a link secret.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json_reader.hpp"
#include "common/utf8.hpp"
#include "overlay/service/link_worker.hpp"
#include "tests/support/screen.hpp"
#include "tests/service/devservice_harness.hpp"
#include "tests/service/test_env.hpp"

namespace tarv::hostile_test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Frames come every 250 ms plus the frame's own work; in the fault phases of
// these runs the worst gap was 250 to 255 ms. A frame that waited for the
// network would stretch a gap to a second or more (the shortest wait of any
// case: one dripped byte), so 400 ms still catches that, while 150 ms of
// slack absorbs a busy two-core machine and the display server's scheduling.
constexpr auto MAX_FRAME_GAP = 400ms;
// Under AddressSanitizer (the overlay of this build is instrumented when the
// test is) freed memory waits in quarantine and every block carries
// redzones, so RSS measures the sanitizer rather than the overlay, and every
// frame costs about twice as much. That run looks for memory errors; the
// plain build holds the memory bound, and a frame that waited for the
// network still stands out by a second or more.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif
constexpr int FRAME_GAP_FACTOR = UNDER_ASAN ? 2 : 1;
constexpr double MAX_RSS_GROWTH_MIB = 16.0;
// From the start of the process until the map is uploaded and the first good
// feed is shown; the fault phase gets whatever of it is not used.
constexpr auto STARTUP_ALLOWANCE = 6s;
constexpr auto SAMPLE_EVERY = 100ms;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// VmRSS in KiB; absent once the process has ended (a zombie has none).
std::optional<long> rss_kib(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return std::nullopt;
}

std::string random_hex(std::size_t n) {
    std::random_device random;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "0123456789abcdef"[random() % 16];
    return out;
}

constexpr const char* FEED_REQUEST = "GET /api/overlay/me";
constexpr const char* LINK_START = "POST /api/overlay/link/start";

struct Surroundings {
    test::DevService& service;
    // The port the overlay's feed URL names.
    int port = 0;
};

struct Case {
    const char* name;
    // Applies the misbehaviour once the overlay shows live data (or, for a
    // case that is broken from the start, once the map is in).
    std::function<bool(const Surroundings&)> apply;
    // The Problem line expected in the frame log, whole or as a prefix;
    // empty: no Problem may appear at all.
    std::function<std::string(const Surroundings&)> problem;
    bool problem_is_prefix = false;
    // How long the fault phase runs at least: two of the case's cycles.
    std::chrono::milliseconds fault_phase;
    bool tls = false;
    bool relinks = false;
    // The request the stand-in counts: at least two in the fault phase and,
    // for a case that relinks, none closer together than `least_interval`
    // on average.
    const char* counted = FEED_REQUEST;
    std::chrono::milliseconds least_interval{0};
    double rss_allowance_mib = MAX_RSS_GROWTH_MIB;
    std::chrono::milliseconds max_frame_gap = MAX_FRAME_GAP;
};

bool post_body(const test::DevService& service, const std::string& target, const std::string& body) {
    http::Request request;
    request.method = "POST";
    request.url = service.origin() + target;
    request.body = body;
    // Not a form: the stand-in would parse it and refuse one this long.
    request.headers = {{"Content-Type", "application/json"}};
    http::Options options;
    options.total_timeout = 10s;
    options.allow_plain_http = true;
    const auto outcome = http::perform(request, options);
    return outcome && outcome->status == 200;
}

// About 3.7 MB, under the body limit: a hundred thousand members around
// the player, each with a name and a position.
std::string huge_party_feed() {
    std::string text = R"({"ok":true,"server":{"name":"Crowded","current":"100001","max":"100001"},)"
                       R"("me":{"name":"Mossback","cls":"Tyrannosaurus","x":0,"y":0},"party":[)";
    for (int i = 0; i < 100'000; ++i) {
        if (i > 0) text += ',';
        text += fmt::format(R"({{"name":"m{}","x":{},"y":{}}})", i, (i % 1000 - 500) * 9, (i / 1000 - 50) * 97);
    }
    return text + "]}";
}

// Every refused token sends the overlay back to linking; this is the pause
// between two links that the overlay must keep.
constexpr auto LINK_PAUSE = std::chrono::milliseconds(LINK_RETRY_DELAY);

std::string nested_feed() {
    // Valid JSON up to the point where the reader must give up; the unknown
    // field is skipped, so only the depth limit can stop it.
    return R"({"ok":true,"padding":)" + std::string(100'000, '[');
}

// A live feed whose player and party carry `names` (the first is the
// player's), each beside the player on the map, with `server` as the
// server's name. Written by nlohmann, which escapes controls and U+0000.
std::string feed_named(const std::vector<std::u32string>& names, const std::u32string& server = U"Brask Hollow") {
    const auto utf8 = [](const std::u32string& text) {
        std::string out;
        for (const char32_t c : text) append_utf8(out, c);
        return out;
    };
    nlohmann::json feed = {{"ok", true}, {"server", {{"name", utf8(server)}, {"current", "5"}, {"max", "120"}}}};
    nlohmann::json party = nlohmann::json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
        nlohmann::json dino = {{"name", utf8(names[i])},
                               {"cls", utf8(names[i])},
                               {"gender", "Male"},
                               {"health", 0.5},
                               {"x", -259410.0 + 40.0 * static_cast<double>(i)},
                               {"y", 25563.0}};
        if (i == 0) {
            feed["me"] = dino;
        } else {
            party.push_back(dino);
        }
    }
    feed["party"] = party;
    return feed.dump();
}

std::u32string repeated(std::u32string_view unit, int times) {
    std::u32string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

std::u32string run_of(char32_t first, char32_t last) {
    std::u32string out;
    for (char32_t c = first; c <= last; ++c) out += c;
    return out;
}

// Serves the feed as it stands, for the rest of the run.
std::function<bool(const Surroundings&)> serve(std::string feed) {
    return [feed = std::move(feed)](const Surroundings& s) {
        return post_body(s.service, "/control/fault?route=feed&mode=garbage", feed);
    };
}

// Names that ask more of the fonts than they hold: forty members with three
// hundred ideographs each, all different, more than the atlas's bound.
std::vector<std::u32string> crowd_of_ideographs() {
    std::vector<std::u32string> names;
    for (char32_t i = 0; i < 40; ++i) names.push_back(run_of(0x4E00 + i * 300, 0x4E00 + i * 300 + 299));
    return names;
}

// A font atlas at its bound is a 2048 x 2048 RGBA texture (16 MiB), which the
// software renderer of the test display keeps in the process beside the copy
// it is built from; rasterising thousands of glyphs holds that one frame back
// (390 ms in a debug build, more under the sanitizers), once, not per poll.
constexpr double FULL_ATLAS_ALLOWANCE_MIB = 64.0;
constexpr auto FULL_ATLAS_FRAME_GAP = 3s;

const Case CASES[] = {
    // Text from the feed: drawn, or drawn as "?", and never the end of the
    // overlay.
    {"every_control_character",
     serve(feed_named({run_of(0x00, 0x1F) + run_of(0x7F, 0x9F), U"\t", U"\r\n", U"\x1B[31m"})),
     [](const Surroundings&) { return std::string(); }, false, 6s},
    {"nul_inside_a_name", serve(feed_named({U"Moss\0back"s, U"\0"s, U"\0\0\0"s}, U"Brask\0Hollow"s)),
     [](const Surroundings&) { return std::string(); }, false, 6s},
    {"long_runs_of_combining_marks",
     serve(feed_named({U"Z" + repeated(U"\u0301\u0336\u0489\u20DD", 500), repeated(U"\u0300", 3000)})),
     [](const Surroundings&) { return std::string(); }, false, 6s},
    {"bidirectional_controls",
     serve(feed_named({U"\u202EkcabssoM", U"\u2067שרה\u2069 \u202Aabc\u202C \u202B\u202D\u200E\u200F\u061C"},
                      U"\u202E\u2066server\u2069")),
     [](const Surroundings&) { return std::string(); }, false, 6s},
    {"zero_width_joiners",
     serve(feed_named({repeated(U"\U0001F468\u200D\U0001F469\u200D\U0001F467", 30),
                       repeated(U"\u200D\u200C\u200B\u2060\uFEFF", 200)})),
     [](const Surroundings&) { return std::string(); }, false, 6s},
    {"text_no_font_covers",
     serve(feed_named(
         {U"ภาษาไทย देवनागरी ᠮᠣᠩᠭᠣᠯ", U"\uE000\uF8FF\U000F0000\U0010FFFD", U"\uFDD0\uFFFE\uFFFF\U0001FFFF\U0010FFFF"})),
     [](const Surroundings&) { return std::string(); }, false, 6s},
    {"more_glyphs_than_the_atlas_holds", serve(feed_named(crowd_of_ideographs(), run_of(0xAC00, 0xAC00 + 299))),
     [](const Surroundings&) { return std::string(); }, false, 6s, false, false, FEED_REQUEST, 0ms,
     FULL_ATLAS_ALLOWANCE_MIB, FULL_ATLAS_FRAME_GAP},

    {"garbage_json", [](const Surroundings& s) { return s.service.control("fault?route=feed&mode=garbage"); },
     [](const Surroundings&) { return std::string("bad feed response: expected value at line 1 column 1"); }, false,
     6s},
    {"deeply_nested_json",
     [](const Surroundings& s) {
         return post_body(s.service, "/control/fault?route=feed&mode=garbage", nested_feed());
     },
     [](const Surroundings&) {
         return fmt::format("bad feed response: arrays and objects nested more than {} deep at line 1 column ",
                            json::MAX_DEPTH);
     },
     true, 6s},
    {"endless_10_gb_body",
     [](const Surroundings& s) {
         return s.service.control(fmt::format("fault?route=feed&mode=endless&bytes={}", 10ull << 30));
     },
     [](const Surroundings&) {
         return fmt::format("response body is larger than the {}-byte limit", RESPONSE_BODY_LIMIT);
     },
     false, 6s},
    // Each request ends only at the overlay's own time-out.
    {"drip_1_byte_per_second",
     [](const Surroundings& s) { return s.service.control("fault?route=feed&mode=drip&ms=1000"); },
     [](const Surroundings&) { return std::string("Operation timed out after "); }, true, 13s},
    {"accepts_never_answers", [](const Surroundings& s) { return s.service.control("fault?route=feed&mode=silent"); },
     [](const Surroundings&) { return std::string("Operation timed out after "); }, true, 13s},
    // Every token is refused: the overlay links anew each time, never shows a
    // Problem, and does not spin.
    {"status_401_storm",
     [](const Surroundings& s) {
         return s.service.control("config?link_delay_ms=500") &&
                s.service.control("fault?route=feed&mode=status&status=401&body=unauthorized");
     },
     [](const Surroundings&) { return std::string(); }, false, 9s, false, true, FEED_REQUEST, 2s},
    {"redirect_to_another_host",
     [](const Surroundings& s) {
         return s.service.control("fault?route=feed&mode=redirect&body=https://elsewhere.invalid/api/overlay/me");
     },
     [](const Surroundings&) { return std::string("refused redirect to another host: https://elsewhere.invalid:443"); },
     false, 6s},
    // The feed is plain HTTP on localhost, which the overlay allows; the
    // redirect leaves for a plain-HTTP address that is not localhost.
    {"redirect_to_plain_http",
     [](const Surroundings& s) {
         return s.service.control(
             fmt::format("fault?route=feed&mode=redirect&body=http://127.0.0.1:{}/api/overlay/me", s.port));
     },
     [](const Surroundings& s) { return fmt::format("refused redirect to http://127.0.0.1:{}: not HTTPS", s.port); },
     false, 6s},
    // An error page just under the body limit: the Problem shows its start,
    // on one line.
    {"large_error_body",
     [](const Surroundings& s) {
         std::string page;
         while (page.size() + 16 <= RESPONSE_BODY_LIMIT - 64 * 1024) page += "Internal error.\n";
         return post_body(s.service, "/control/fault?route=feed&mode=status&status=500", page);
     },
     [](const Surroundings&) {
         std::string shown;
         while (shown.size() < ERROR_BODY_EXCERPT) shown += "Internal error. ";
         return "HTTP 500: " + shown.substr(0, ERROR_BODY_EXCERPT) + "\xE2\x80\xA6";
     },
     false, 6s},
    // Far more members than the map can show, in a feed just under the
    // limit: frames keep their cadence and memory stays bounded.
    {"party_of_100000",
     [](const Surroundings& s) {
         const std::string feed = huge_party_feed();
         return feed.size() < RESPONSE_BODY_LIMIT &&
                post_body(s.service, "/control/fault?route=feed&mode=garbage", feed);
     },
     [](const Surroundings&) { return std::string(); }, false, 6s},
    // The token is refused and every new code has expired when issued: the
    // overlay must pause between link starts, not ask for codes in a loop.
    {"codes_expire_at_once",
     [](const Surroundings& s) {
         return s.service.control("config?expires_in=0") &&
                s.service.control("fault?route=feed&mode=status&status=401&body=unauthorized");
     },
     [](const Surroundings&) { return std::string(); }, false, 11s, false, true, LINK_START, LINK_PAUSE},
    // The link hands out a token that cannot be sent in a header: treated as
    // a refused one, so the overlay links anew after the pause and never
    // shows a Problem.
    {"token_breaks_the_header",
     [](const Surroundings& s) {
         return s.service.control("config?link_delay_ms=500") &&
                post_body(s.service, "/control/fault?route=status&mode=garbage",
                          R"({"status":"linked","token":"broken\r\nX-Injected: 1"})") &&
                s.service.control("fault?route=feed&mode=status&status=401&body=unauthorized");
     },
     [](const Surroundings&) { return std::string(); }, false, 11s, false, true, LINK_START, LINK_PAUSE},
    // Broken from the start: the overlay only trusts its built-in roots.
    {"self_signed_tls", [](const Surroundings&) { return true; },
     [](const Surroundings&) { return std::string("SSL certificate problem: self-signed certificate"); }, true, 6s,
     true},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

struct FrameLogFacts {
    std::chrono::milliseconds worst_gap{0};
    int frames = 0;
    // The "state ..." line in force when the phase began, and those after.
    std::optional<std::string> state_at_start;
    std::vector<std::string> states;
    bool live_before = false;
};

FrameLogFacts read_frame_log(const std::string& text, Clock::time_point phase_start) {
    FrameLogFacts facts;
    const auto start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(phase_start.time_since_epoch()).count();
    std::optional<long long> previous;
    bool in_phase = false;
    for (const auto& line : lines_of(text)) {
        if (line.starts_with("frame ")) {
            const long long ns = std::stoll(line.substr(6));
            in_phase = ns >= start_ns;
            if (!in_phase) continue;
            ++facts.frames;
            if (previous) {
                facts.worst_gap = std::max(facts.worst_gap, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                std::chrono::nanoseconds(ns - *previous)));
            }
            previous = ns;
        } else if (line.starts_with("state ")) {
            if (in_phase) {
                facts.states.push_back(line);
            } else {
                facts.state_at_start = line;
                facts.live_before = facts.live_before || line == "state Live";
            }
        }
    }
    return facts;
}

class HostileService : public ::testing::TestWithParam<Case> {};

TEST_P(HostileService, OverlayKeepsRunningBoundedAndQuiet) {
    TARV_REQUIRE_DISPLAY();
    const Case& c = GetParam();

    test::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::unique_ptr<test::DevService> service;
    if (c.tls) {
        ASSERT_TRUE(test::make_self_signed(dir.path())) << "openssl could not make the certificate";
        // The test's own control requests trust the certificate; the overlay cannot.
        service = test::DevService::start(
            {"--tls-cert", (dir.path() / "self.pem").string(), "--tls-key", (dir.path() / "self.key").string()},
            test::read_text(dir.path() / "self.pem"));
    } else {
        service = test::DevService::start();
    }
    ASSERT_NE(service, nullptr) << "tarv-devservice did not start";
    const Surroundings where{*service, service->port()};

    const std::string token = "hostile-token-" + random_hex(24);
    ASSERT_TRUE(service->control("token?value=" + token));

    const auto frame_log = dir.path() / "frames.log";
    const auto total = STARTUP_ALLOWANCE + c.fault_phase;
    gui_test::OverlayProcess overlay(
        {"--windowed", "--auto-close-ms", std::to_string(std::chrono::milliseconds(total).count())},
        {{"OVERLAY_ME_URL", service->feed_url()},
         {"OVERLAY_TOKEN", token},
         {"OVERLAY_FRAME_LOG", frame_log.string()},
         {"OVERLAY_TRACE_STARTUP", "1"},
         {"APPDATA", (dir.path() / "appdata").string()},
         {"XDG_CONFIG_HOME", (dir.path() / "config").string()}});
    const pid_t pid = overlay.pid();
    ASSERT_GT(pid, 0) << overlay.stderr_text();

    // The map decode moves RSS by hundreds of MiB; the baseline comes after it.
    const auto ready_by = Clock::now() + STARTUP_ALLOWANCE;
    bool ready = false;
    while (!ready && Clock::now() < ready_by && rss_kib(pid)) {
        const bool map_in = overlay.stderr_text().find("stamp map-uploaded") != std::string::npos;
        const bool live = test::read_text(frame_log).find("state Live\n") != std::string::npos;
        ready = map_in && (live || c.tls);
        if (!ready) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(ready) << "the overlay was not ready within the start-up allowance\n"
                       << overlay.stderr_text() << test::read_text(frame_log);

    const auto requests_before = service->log().size();
    const auto phase_start = Clock::now();
    const auto baseline = rss_kib(pid);
    ASSERT_TRUE(baseline);
    ASSERT_TRUE(c.apply(where)) << "the stand-in refused the fault";

    long peak = *baseline;
    Clock::time_point ended = Clock::now();
    while (const auto rss = rss_kib(pid)) {
        peak = std::max(peak, *rss);
        ended = Clock::now();
        std::this_thread::sleep_for(SAMPLE_EVERY);
    }
    const auto status = overlay.wait_exit(10'000);

    const auto requests = service->log();
    const auto counted =
        std::count(requests.begin() + static_cast<std::ptrdiff_t>(requests_before), requests.end(), c.counted);
    const std::string log_text = test::read_text(frame_log);
    FrameLogFacts facts = read_frame_log(log_text, phase_start);
    // Broken from the start: the problem was shown before the phase began.
    if (c.tls && facts.state_at_start) facts.states.insert(facts.states.begin(), *facts.state_at_start);
    const double growth_mib = static_cast<double>(peak - *baseline) / 1024.0;
    const auto phase = std::chrono::duration_cast<std::chrono::milliseconds>(ended - phase_start);

    std::string shown = "(none)";
    for (const auto& s : facts.states) {
        if (s.starts_with("state Problem: ") || shown == "(none)") shown = s;
    }
    if (c.relinks) {
        shown.clear();
        for (const auto& s : facts.states) shown += (shown.empty() ? "" : " → ") + s.substr(6);
    }
    if (shown.size() > 100) {
        std::size_t cut = 100;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
        shown = shown.substr(0, cut) + "…";
    }
    const double seconds = std::chrono::duration<double>(phase).count();
    const std::string seen_requests =
        c.tls ? "– (no handshake)"
              : fmt::format("{} {} ({:.2f}/s)", counted, c.counted == FEED_REQUEST ? "feed" : "link starts",
                            static_cast<double>(counted) / seconds);
    std::printf("| %s | %s | %.1f | %lld | %s |\n", c.name, shown.c_str(), growth_mib,
                static_cast<long long>(facts.worst_gap.count()), seen_requests.c_str());
    std::fflush(stdout);

    // Still running to the planned end, then a clean exit through auto-close.
    EXPECT_GE(phase, c.fault_phase) << "the overlay ended early";
    EXPECT_EQ(status, std::optional<int>(0)) << overlay.stderr_text();
    EXPECT_GE(facts.frames, static_cast<int>(phase / 400ms)) << "frames stopped during the fault";

    if (!UNDER_ASAN) {
        EXPECT_LT(growth_mib, c.rss_allowance_mib);
    }
    EXPECT_LE(facts.worst_gap, c.max_frame_gap * FRAME_GAP_FACTOR);
    // A refused handshake never reaches the stand-in's request log.
    if (!c.tls) {
        EXPECT_GE(counted, 2) << "fewer than two of " << c.counted << " during the fault\n" << overlay.stderr_text();
    }

    const std::string expected = c.problem(where);
    const auto is_problem = [](const std::string& s) { return s.starts_with("state Problem: "); };
    if (expected.empty()) {
        EXPECT_TRUE(std::none_of(facts.states.begin(), facts.states.end(), is_problem)) << log_text;
    } else {
        const std::string want = "state Problem: " + expected;
        const bool seen = std::any_of(facts.states.begin(), facts.states.end(), [&](const std::string& s) {
            return c.problem_is_prefix ? s.starts_with(want) : s == want;
        });
        EXPECT_TRUE(seen) << "expected " << want << "\n" << log_text;
        // Only this problem: a poll that fails the same way each time shows
        // the same line, so the state does not flicker.
        EXPECT_TRUE(std::all_of(facts.states.begin(), facts.states.end(), [&](const std::string& s) {
            return c.problem_is_prefix ? s.starts_with(want) : s == want;
        })) << log_text;
    }
    if (c.relinks) {
        EXPECT_TRUE(facts.live_before);
        EXPECT_NE(std::find(facts.states.begin(), facts.states.end(), "state Pairing"), facts.states.end()) << log_text;
        EXPECT_EQ(std::find(facts.states.begin(), facts.states.end(), "state Live"), facts.states.end()) << log_text;
        // Each refused token costs a link: a code, a status pause, then the
        // counted request; more often than that is a loop.
        const auto most = static_cast<long>(phase / c.least_interval) + 2;
        EXPECT_LE(counted, most) << "the overlay relinks in a tight loop";
    }

    std::vector<std::string> secrets = lines_of(service->request("GET", "/control/secrets").body);
    ASSERT_NE(std::find(secrets.begin(), secrets.end(), token), secrets.end());
    if (c.relinks) {
        EXPECT_GE(secrets.size(), 3u) << "no link secret was handed out";
    }
    const std::string err = overlay.stderr_text();
    const std::string out = overlay.stdout_text();
    // The fonts always build, and ImGui never finds its own rules broken.
    EXPECT_EQ(err.find("the fonts stay as they were"), std::string::npos) << err;
    EXPECT_EQ(err.find("[imgui]"), std::string::npos) << err;
    for (const auto& secret : secrets) {
        EXPECT_EQ(err.find(secret), std::string::npos) << "a secret on standard error";
        EXPECT_EQ(out.find(secret), std::string::npos) << "a secret on standard output";
        EXPECT_EQ(log_text.find(secret), std::string::npos) << "a secret in the frame log";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileService, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarv::hostile_test
