// The fetcher against a release host on this machine (cpp-httplib).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <utility>
#include <string>
#include <thread>

#include "launcher/download/fetch.hpp"

namespace tarv::launcher {
namespace {

// A release host on 127.0.0.1 for the length of one test.
class LocalHost : public ::testing::Test {
protected:
    // The handlers are registered before the server binds, so those that need the port capture
    // `this` and read port_ when a request arrives, not here, where it is still 0. If the bind
    // fails, the ASSERT below leaves this method before the thread exists.
    void SetUp() override {
        server_.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(MANIFEST_LIMIT, 'x'), "application/octet-stream");
        });
        server_.Get("/over", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(MANIFEST_LIMIT + 1, 'x'), "application/octet-stream");
        });
        // Sent in pieces without a length, so only counting can stop it.
        server_.Get("/stream", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 // `offset` is the number of body bytes already sent.
                                                 // The provider is called again until done(), so with
                                                 // a limit of 65536 it writes 64 chunks of 4096 and
                                                 // ends at exactly 262144 bytes. The sink test
                                                 // compares against that total, so the chunk size
                                                 // must divide it.
                                                 if (offset >= 4 * MANIFEST_LIMIT) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 const std::string chunk(4096, 'y');
                                                 return sink.write(chunk.data(), chunk.size());
                                             });
        });
        server_.Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("User-Agent"), "text/plain");
        });
        // Stays on the host name that url() uses, which makes this the redirect that may be
        // followed. The target echoes the User-Agent, so the body shows which request reached it.
        server_.Get("/hop", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(fmt::format("http://localhost:{}/agent", port_));
        });
        // The same server and port as /hop, but named by address instead of "localhost". The
        // different host name is the only thing that sets the two redirects apart.
        server_.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(fmt::format("http://127.0.0.1:{}/agent", port_));
        });
        // Answers in the 3xx range that name nowhere to go.
        server_.Get("/choices", [](const httplib::Request&, httplib::Response& res) {
            // set_content adds no Location header, so the client gets a redirect status with a
            // body and no target.
            res.status = 300;
            res.set_content("pick one", "text/plain");
        });
        server_.Get("/nowhere", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_content("moved, but where?", "text/plain");
        });
        server_.Get("/not-modified", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
        // Error answers longer than any limit, with and without a length.
        server_.Get("/big-404", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(std::string(4 * MANIFEST_LIMIT, 'e'), "text/html");
        });
        server_.Get("/big-503-stream", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_chunked_content_provider("text/html", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= 4 * MANIFEST_LIMIT) {
                    sink.done();
                    return true;
                }
                const std::string chunk(4096, 'e');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        // A redirect whose body alone is over the limit is still followed.
        server_.Get("/big-redirect", [this](const httplib::Request&, httplib::Response& res) {
            // set_redirect fills in the status and the Location header; the content set after it
            // only adds a body of 262144 bytes, four times the limit the test passes.
            res.set_redirect(fmt::format("http://localhost:{}/agent", port_));
            res.set_content(std::string(4 * MANIFEST_LIMIT, 'r'), "text/html");
        });
        // One byte every 1.2 s: slower than a byte a second, never silent
        // for 2 s.
        server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [this](std::size_t offset, httplib::DataSink& sink) {
                // Four bytes with a pause of 1.2 s before each make about 4.8 s in all, longer
                // than the 2 s read timeout the test sets, while no single gap reaches it.
                if (offset >= 4) {
                    sink.done();
                    return true;
                }
                if (!pause(std::chrono::milliseconds(1200))) return false;
                return sink.write("t", 1);
            });
        });
        // Half a body, then nothing until the server stops.
        server_.Get("/falls-silent", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [this](std::size_t offset, httplib::DataSink& sink) {
                // The first call sends 8 bytes. The next one sees offset 8, waits, and returns
                // false, which breaks the connection off without the closing chunk, so the body
                // never counts as complete.
                if (offset == 0) return sink.write("{\"half\":", 8);
                (void)pause(std::chrono::seconds(20));
                return false;
            });
        });
        // Binding apart from listening makes the port known before the thread starts, so handlers
        // can read port_ without a lock: it is not written again.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
        // The loop below holds the test back until the server is running.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        // Must come before stop() and join(): a handler still waiting in pause() would otherwise
        // keep the server thread alive, up to 20 s for /falls-silent.
        stopping_ = true;
        server_.stop();
        // Not joinable when SetUp gave up before starting the thread; join() would throw then.
        if (thread_.joinable()) thread_.join();
    }
    // Uses "localhost" although the server is bound to 127.0.0.1. The redirect cases depend on
    // this spelling, /hop by repeating it and /away by differing from it.
    std::string url(const char* path) const { return fmt::format("http://localhost:{}{}", port_, path); }

    // False when the test ends first.
    bool pause(std::chrono::milliseconds d) const {
        // Sleeps in steps of 20 ms rather than once for the whole time, so that a handler notices
        // stopping_ soon after TearDown sets it.
        const auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) {
            if (stopping_) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    httplib::Server server_;
    std::thread thread_;
    // Atomic because the test's thread sets it while the server's threads poll it in pause().
    std::atomic<bool> stopping_ = false;
    int port_ = 0;
};

TEST_F(LocalHost, BodyUpToTheLimit) {
    // The limit is inclusive: a body of exactly 65536 bytes is still accepted, and one byte more
    // is refused below.
    const auto ok = fetch_bytes(real_file_system(), url("/exact"), MANIFEST_LIMIT);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->size(), MANIFEST_LIMIT);

    // The two ways to be too long: /over announces 65537 bytes up front, /stream gives no length.
    // Both must end in the same message.
    for (const char* path : {"/over", "/stream"}) {
        const auto over = fetch_bytes(real_file_system(), url(path), MANIFEST_LIMIT);
        ASSERT_FALSE(over.has_value()) << path;
        // The number is spelled out, so a change to MANIFEST_LIMIT has to be made here and in the
        // sink test as well.
        EXPECT_EQ(over.error(), "download exceeded the 65536-byte limit") << path;
    }
}

TEST_F(LocalHost, StatusAndRedirects) {
    // No handler is registered for this path, so the server itself answers 404.
    const auto missing = fetch_bytes(real_file_system(), url("/nothing"), MANIFEST_LIMIT);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), fmt::format("download {0}: {0}: status code 404", url("/nothing")));

    // Redirects on this machine are followed, and the agent is ours.
    const auto hop = fetch_bytes(real_file_system(), url("/hop"), MANIFEST_LIMIT);
    ASSERT_TRUE(hop.has_value()) << hop.error();
    // One comparison covers both claims: the text can only come from /agent, and it is the header
    // as sent with the request after the redirect.
    EXPECT_EQ(*hop, "TarvLauncher/0.1.0");

    // A plain-HTTP start does not leave where it began.
    const auto away = fetch_bytes(real_file_system(), url("/away"), MANIFEST_LIMIT);
    ASSERT_FALSE(away.has_value());
    // Only the start is compared, which must name the address that was asked for and not the
    // redirect's target.
    EXPECT_TRUE(away.error().starts_with(fmt::format("download {}: ", url("/away")))) << away.error();

    // A 3xx that was not followed is no download, also into a sink.
    for (const auto& [path, status] :
         {std::pair{"/choices", 300}, std::pair{"/nowhere", 302}, std::pair{"/not-modified", 304}}) {
        const std::string expected =
            fmt::format("download {0}: {0}: status code {1} without an address to follow", url(path), status);
        const auto got = fetch_bytes(real_file_system(), url(path), MANIFEST_LIMIT);
        // The message reads got->size() only when the assertion fails, and that is exactly when
        // there is a value to read.
        ASSERT_FALSE(got.has_value()) << path << " gave " << got->size() << " bytes";
        EXPECT_EQ(got.error(), expected);
        std::string seen;
        const Status into = fetch_into(real_file_system(), url(path), MANIFEST_LIMIT, [&](std::string_view bytes) {
            seen.append(bytes);
            return Status{};
        });
        ASSERT_FALSE(into.has_value()) << path;
        EXPECT_EQ(into.error(), expected);
        // /choices and /nowhere do send a body, such as "pick one"; none of it may reach the sink.
        EXPECT_EQ(seen, "") << path;
    }
}

TEST_F(LocalHost, ErrorStatusWinsOverTheBodyLimit) {
    const auto followed = fetch_bytes(real_file_system(), url("/big-redirect"), MANIFEST_LIMIT);
    ASSERT_TRUE(followed.has_value()) << followed.error();
    EXPECT_EQ(*followed, "TarvLauncher/0.1.0");

    // Both bodies are 262144 bytes against a limit of 65536, one with a length and one without.
    // The error must name the status, not the limit.
    for (const auto& [path, status] : {std::pair{"/big-404", 404}, std::pair{"/big-503-stream", 503}}) {
        const auto got = fetch_bytes(real_file_system(), url(path), MANIFEST_LIMIT);
        ASSERT_FALSE(got.has_value()) << path;
        EXPECT_EQ(got.error(), fmt::format("download {0}: {0}: status code {1}", url(path), status));
    }
}

TEST_F(LocalHost, IntoASinkOnlyTheBodyOfTheFinalAnswerGoesAndTheRulesStay) {
    struct Case {
        const char* path;
        std::uint64_t limit;
        std::string error;  // empty: success
        std::string seen;   // what the sink took, joined
    };
    // The /stream row sets its limit to the exact size of the body, so the inclusive limit is also
    // checked for a download without a length.
    const Case cases[] = {
        {"/stream", 4 * MANIFEST_LIMIT, "", std::string(4 * MANIFEST_LIMIT, 'y')},
        {"/over", MANIFEST_LIMIT, "download exceeded the 65536-byte limit", ""},  // announced too long
        {"/big-404", MANIFEST_LIMIT, fmt::format("download {0}: {0}: status code 404", url("/big-404")), ""},
        {"/big-redirect", MANIFEST_LIMIT, "", "TarvLauncher/0.1.0"},  // the redirect's own body is not the file
    };
    for (const Case& c : cases) {
        std::string seen;
        int pieces = 0;
        const Status got = fetch_into(real_file_system(), url(c.path), c.limit, [&](std::string_view bytes) -> Status {
            seen.append(bytes);
            ++pieces;
            return {};
        });
        if (c.error.empty()) {
            EXPECT_TRUE(got.has_value()) << c.path << ": " << got.error();
        } else {
            ASSERT_FALSE(got.has_value()) << c.path;
            EXPECT_EQ(got.error(), c.error) << c.path;
        }
        EXPECT_EQ(seen, c.seen) << c.path;
        // Holds only for the /stream row, whose 262144 bytes must reach the sink in more than one
        // call instead of being collected first.
        if (c.seen.size() > MANIFEST_LIMIT) {
            EXPECT_GT(pieces, 1) << "not handed over as it arrived";
        }
    }

    // Counting stops a stream without a length at the limit.
    std::uint64_t taken = 0;
    const Status over =
        fetch_into(real_file_system(), url("/stream"), MANIFEST_LIMIT, [&](std::string_view bytes) -> Status {
            taken += bytes.size();
            return {};
        });
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "download exceeded the 65536-byte limit");
    // An upper bound, not an equality: the sink may already have taken bytes when the limit is
    // hit, but never more than 65536 of the 262144 on offer.
    EXPECT_LE(taken, MANIFEST_LIMIT);

    // A sink that refuses ends the download with its own words.
    const Status refused = fetch_into(real_file_system(), url("/exact"), MANIFEST_LIMIT,
                                      [](std::string_view) -> Status { return fail("disk full (test)"); });
    ASSERT_FALSE(refused.has_value());
    // The sink's own text is kept whole behind the "read download: " prefix.
    EXPECT_EQ(refused.error(), "read download: disk full (test)");
}

TEST_F(LocalHost, SilenceEndsADownloadSlownessDoesNot) {
    FetchSettings settings;
    // Longer than the 1.2 s between two bytes but shorter than the whole transfer, so this passes
    // only if the timeout starts again with each byte received.
    settings.read_timeout = std::chrono::seconds(2);
    const auto slow = fetch_bytes(real_file_system(), url("/trickle"), MANIFEST_LIMIT, settings);
    ASSERT_TRUE(slow.has_value()) << slow.error();
    EXPECT_EQ(*slow, "tttt");

    settings.read_timeout = std::chrono::seconds(1);
    const auto started = std::chrono::steady_clock::now();
    const auto silent = fetch_bytes(real_file_system(), url("/falls-silent"), MANIFEST_LIMIT, settings);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error(), "read download: nothing received for 1 s");
    // Well above the 1 s timeout, to allow for a slow machine, and below the 20 s the handler
    // waits, so a fetch that ended only when the server gave up would fail here.
    EXPECT_LT(took, std::chrono::seconds(10));
}

// Uses no LocalHost fixture, since nothing may be listening on the port.
TEST(FetchBytesHttp, RefusedConnectionNamesTheLocation) {
    // A port that was free a moment ago and has nobody listening now.
    int port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        // The port stays 0 from the zero initialisation, which lets the system choose a free one;
        // getsockname then reads back which it was. The socket never listens and is closed before
        // the fetch, so the connection is refused.
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
        ::close(fd);
    }
    const std::string location = fmt::format("http://localhost:{}/stable.json", port);
    const auto got = fetch_bytes(real_file_system(), location, MANIFEST_LIMIT);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with(fmt::format("download {}: ", location))) << got.error();
}

}  // namespace
}  // namespace tarv::launcher
