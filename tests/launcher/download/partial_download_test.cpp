/*
 * Runs fetch_partial against a scripted host and a real scratch folder, one table row per
 * situation. The host lambda records the offset of each request and plays back the next answer,
 * the sink collects what is delivered, and afterwards the row's error, offsets, delivered bytes
 * and kept file are compared. FaultyFileSystem makes opening or reading the kept file fail in the
 * last rows. A second test covers the file names, which are derived from digests and must be
 * recognised again later.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/download/partial_download.hpp"
#include "launcher/system/native_string.hpp"
#include "tests/launcher/faulty_file_system.hpp"
#include "tests/launcher/test_support.hpp"

namespace tarv::launcher {
namespace {

using testing::FaultyFileSystem;
using testing::ScratchDir;

// One answer of a scripted host.
struct Answer {
    long status = 200;
    // Empty stands for an answer without the header, as the row "206 without a range" shows.
    std::string content_range{};
    std::string body{};
    bool cut = false;  // the connection lost after the body
};

// What is asked for, what reaches the sink and what is left kept, after
// each kind of answer to a download of "0123456789".
TEST(PartialDownload, WhatIsKeptAfterEachAnswer) {
    const std::string file = "0123456789";
    // The same name is the key of the injected faults below, which are looked up by file name.
    const std::string name = *partial_file_name(std::string(64, 'a'));
    // Take "the rest": 4 of 10 bytes are kept, so the request starts at 4 and the only range
    // accepted is "bytes 4-9/10", 9 being the last offset. The sink still receives all ten bytes,
    // the kept four first, and the kept file is gone after success. With a 200 answer the body
    // starts at byte 0, so the kept bytes must not be delivered before it.
    const struct {
        const char* name;
        // No value means that no kept file exists, here and in kept_after.
        std::optional<std::string> kept_before;
        std::vector<Answer> answers;
        std::string error;  // empty: the download succeeds
        // Start offsets in the order of the requests. Empty means that the kept file was already
        // whole and the host was not contacted.
        std::vector<std::uint64_t> asked;
        std::string sunk;
        std::optional<std::string> kept_after;
        // False wherever the download stops before taking bytes from the answer, and also when the
        // kept file was already whole.
        bool took_bytes;  // another release's kept file is gone
        std::set<std::pair<std::string, std::string>> faults{};
    } cases[] = {
        {"nothing kept, cut", std::nullopt, {{200, "", "0123", true}}, "read download: cut", {0}, "0123", "0123", true},
        {"the rest", "0123", {{206, "bytes 4-9/10", "456789"}}, "", {4}, file, std::nullopt, true},
        {"the rest, cut again",
         "0123",
         {{206, "BYTES 4-9/10", "45", true}},
         "read download: cut",
         {4},
         "012345",
         "012345",
         true},
        {"a range from elsewhere",
         "0123",
         {{206, "bytes 5-9/10", "56789"}},
         R"(resume download at byte 4: Content-Range "bytes 5-9/10", not "bytes 4-9/10")",
         {4},
         "",
         "0123",
         false},
        {"a range of another length",
         "0123",
         {{206, "bytes 4-10/11", "4567890"}},
         R"(resume download at byte 4: Content-Range "bytes 4-10/11", not "bytes 4-9/10")",
         {4},
         "",
         "0123",
         false},
        {"206 without a range",
         "0123",
         {{206, "", "456789"}},
         R"(resume download at byte 4: Content-Range "", not "bytes 4-9/10")",
         {4},
         "",
         "0123",
         false},
        {"another success",
         "0123",
         {{203, "", "456789"}},
         "resume download at byte 4: status 203, not 206 or 200",
         {4},
         "",
         "0123",
         false},
        {"a host that ignores Range", "0123", {{200, "", file}}, "", {4}, file, std::nullopt, true},
        {"ignored, then cut", "0123", {{200, "", "01", true}}, "read download: cut", {4}, "01", "01", true},
        {"416", "0123", {{416}, {200, "", file}}, "", {4, 0}, file, std::nullopt, true},
        {"refused", "0123", {{503}}, "status 503", {4}, "", "0123", false},
        {"kept whole", file, {}, "", {}, file, std::nullopt, false},
        {"kept longer than the file", file + "ab", {{200, "", file}}, "", {0}, file, std::nullopt, true},
        // The sink refuses what holds an "x": bytes it refuses are no base.
        {"the sink refuses the kept bytes",
         "01x3",
         {{206, "bytes 4-9/10", "456789"}},
         "refused",
         {4},
         "",
         std::nullopt,
         false},
        {"the sink refuses new bytes", std::nullopt, {{200, "", "01x3456789"}}, "refused", {0}, "", std::nullopt, true},
        {"the kept file cannot be opened",
         "0123",
         {{206, "bytes 4-9/10", "456789"}},
         "injected",
         {4},
         "0123",
         "0123",
         false,
         {{"open", name}}},
        {"the kept file cannot be read back",
         "0123",
         {{206, "bytes 4-9/10", "456789"}},
         "read {path}: injected",
         {4},
         "",
         std::nullopt,
         false,
         {{"read", name}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto path = dir.path() / name;
        const auto other = dir.path() / *partial_file_name(std::string(64, 'b'));
        // Stands in the same folder under another digest's name, to show when the download clears
        // out other kept files.
        testing::write_file(other, "another release's");
        if (c.kept_before) testing::write_file(path, *c.kept_before);
        FaultyFileSystem fs;
        // Set after the files are prepared, and those are written without fs, so the faults strike
        // only the code under test.
        fs.faults = c.faults;

        std::vector<std::uint64_t> asked;
        std::size_t next = 0;
        const FetchIntoFunction host = [&](std::string_view, std::uint64_t, std::chrono::milliseconds,
                                           const ChunkSink& sink, const Resume* resume) -> Status {
            // A request without a Resume fails too, so even a download from byte 0 has to pass
            // one. Running past the scripted answers gives an error that no row expects.
            if (!resume || next == c.answers.size()) return fail("unexpected request");
            asked.push_back(resume->from);
            const Answer& a = c.answers[next++];
            const bool success = a.status < 300;
            // The head is checked before any of the body is handed over. This is why a wrong range
            // leaves both the sink and the kept file untouched: the kept "0123" survives and sunk
            // stays empty.
            if (auto checked = resume->check_head(a.status, success ? a.content_range : ""); !checked) return checked;
            if (!success) return fail(fmt::format("status {}", a.status));
            // The body goes over as a single piece, and a cut is reported only after the sink took
            // it, so "0123" followed by a cut leaves those four bytes to resume from.
            if (auto taken = sink(a.body); !taken) return taken;
            if (a.cut) return fail("read download: cut");
            return {};
        };
        std::string sunk;
        const ChunkSink sink = [&](std::string_view piece) -> Status {
            // Refuses before appending, so a refused piece leaves no trace in sunk. Kept bytes
            // pass through the same check when they are replayed.
            if (piece.find('x') != std::string_view::npos) return fail("refused");
            sunk += piece;
            return {};
        };
        const Deadline deadline(std::chrono::seconds(60));
        const auto got =
            fetch_partial(host, deadline, "https://rel.example/o.exe", PartialFile{fs, path, file.size()}, sink);
        std::string error = c.error;
        // The scratch path is known only at run time, so the table holds a placeholder of 6
        // characters that is replaced here.
        if (const auto at = error.find("{path}"); at != std::string::npos) error.replace(at, 6, display_path(path));
        if (error.empty()) {
            EXPECT_TRUE(got.has_value()) << got.error();
        } else {
            // A failed ASSERT leaves the whole test, so the remaining rows do not run.
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), error);
        }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(sunk, c.sunk);
        // Compares optionals: a missing file matches only a row that expects none.
        EXPECT_EQ(testing::read_file(path), c.kept_after);
        EXPECT_EQ(std::filesystem::exists(other), !c.took_bytes);
    }
}

TEST(PartialDownload, NamesComeFromDigestsOnly) {
    const std::string digest(64, 'A');
    // Surrounding white space is dropped and upper case becomes lower case, so one digest gives
    // one file name however it was written.
    EXPECT_EQ(partial_file_name(" " + digest + "\n"), std::string(64, 'a') + ".partial");
    EXPECT_TRUE(is_partial_file_name(std::string(64, 'a') + ".partial"));
    // The third and fourth entries are 64 characters long, so only a check of the characters
    // themselves can refuse them. The "../" one would otherwise lead out of the folder.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), "../" + std::string(61, 'a'),
                                   std::string(63, 'a') + "g", std::string()}) {
        EXPECT_FALSE(partial_file_name(bad)) << bad;
        EXPECT_FALSE(is_partial_file_name(bad + ".partial")) << bad;
    }
    // Recognition is stricter than creation: upper case is refused, since partial_file_name does
    // not produce it.
    EXPECT_FALSE(is_partial_file_name(digest + ".partial"));
    EXPECT_FALSE(is_partial_file_name(std::string(64, 'a') + ".download"));
}

}  // namespace
}  // namespace tarv::launcher
