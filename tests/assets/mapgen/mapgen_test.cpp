// Runs the real tarv-mapgen executable on small maps.

#include <spng.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/files.hpp"

namespace fs = std::filesystem;

namespace {

// Result of one executable run: status is the exit code, or -1 when the wait status doesn't report
// a normal exit, so a crash can't pass for one of the expected codes 0, 1 or 2.
struct Outcome {
    int status;
    std::string err;
};

using tarv::test::read_text;

// Gives each test its own folder under the test temp directory, named after suite and test, so
// tests don't see each other's files. Each run() goes through the shell and hands back the exit
// code with the text from stderr.
class Mapgen : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = fmt::format("mapgen-{}-{}", info->test_suite_name(), info->name());
        // Parameterized names contain slashes, as in "All/MapgenRefuses"; left in, they would turn
        // the name into nested folders and TearDown would remove only the innermost.
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = fs::path(testing::TempDir()) / name;
        // Clears what an interrupted earlier run left behind; MapgenRefuses compares the whole
        // folder listing and needs an empty start.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Arguments are written by the tests themselves; paths are single-quoted.
    Outcome run(const std::string& args) {
        const fs::path err = dir_ / "stderr.txt";
        const std::string cmd = fmt::format("'{}' {} >/dev/null 2>'{}'", TARV_MAPGEN, args, err.string());
        const int raw = std::system(cmd.c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::string text = read_text(err);
        // The capture file must go before the return, or it would show up in the folder listing
        // that MapgenRefuses checks.
        fs::remove(err);
        return {status, text};
    }

    std::string quoted(const std::string& name) const { return fmt::format("'{}'", (dir_ / name).string()); }

    fs::path dir_;
};

TEST_F(Mapgen, SameBytesWhateverTheThreadCount) {
    std::vector<std::string> outputs;
    for (int threads : {1, 2, 3}) {
        const std::string name = fmt::format("map-{}.png", threads);
        ASSERT_EQ(run(fmt::format("--size 512 --threads {} {}", threads, quoted(name))).status, 0);
        outputs.push_back(read_text(dir_ / name));
    }
    // Three empty files would compare equal too, so at least the first must have content.
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_TRUE(outputs[0] == outputs[1]) << "1 vs 2 threads";
    EXPECT_TRUE(outputs[0] == outputs[2]) << "1 vs 3 threads";
}

// 600 rows leave a short last band, and every band boundary is a joint of two
// deflate streams: a wrong joint or combined checksum fails the decode.
TEST_F(Mapgen, WritesADecodableTerrainPng) {
    ASSERT_EQ(run(fmt::format("--size 600 {}", quoted("map.png"))).status, 0);
    const std::string png = read_text(dir_ / "map.png");
    // The deleter frees the context even when an ASSERT leaves the test early. The context reads
    // from png without copying it, and png is declared first so that it outlives the context.
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    ASSERT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
    spng_ihdr ihdr{};
    ASSERT_EQ(spng_get_ihdr(ctx.get(), &ihdr), 0);
    EXPECT_EQ(ihdr.width, 600u);
    EXPECT_EQ(ihdr.height, 600u);
    EXPECT_EQ(ihdr.bit_depth, 8);
    EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
    // Three bytes per pixel, 1,080,000 in all.
    std::vector<unsigned char> rgb(std::size_t{600} * 600 * 3);
    const int rc = spng_decode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0);
    ASSERT_EQ(rc, 0) << spng_strerror(rc);

    // A terrain map, not a blank or noise image: both sea and green land.
    std::size_t sea = 0;
    std::size_t green = 0;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        const int r = rgb[i];
        const int g = rgb[i + 1];
        const int b = rgb[i + 2];
        // Each true condition adds 1. A pixel of (20, 60, 120) is sea, since 120 > 50 and 120 >
        // 60; (60, 120, 40) is green. No pixel counts as both, because one needs b > g and the
        // other g > b.
        sea += b > r + 30 && b > g;
        green += g > r && g > b;
    }
    const double pixels = 600.0 * 600.0;
    // Of 360,000 pixels, more than 72,000 and fewer than 288,000 must be sea, and more than 36,000
    // green.
    EXPECT_GT(sea / pixels, 0.2);
    EXPECT_LT(sea / pixels, 0.8);
    EXPECT_GT(green / pixels, 0.1);
}

// One refused command line. The message needs to be only a part of the first stderr line. Status 2
// goes with bad arguments, 1 with an output path that can't be written.
struct BadRun {
    const char* name;
    std::string args;  // {out} stands for a path in the test folder
    int status;
    const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the arguments instead of
// the raw bytes of the struct.
void PrintTo(const BadRun& c, std::ostream* os) { *os << c.args; }

class MapgenRefuses : public Mapgen, public testing::WithParamInterface<BadRun> {};

TEST_P(MapgenRefuses, WithOneClearLineAndNoFileLeft) {
    const BadRun& c = GetParam();
    // Created for every case: it is the target of OutputIsAFolder and the one entry that may
    // remain in the others.
    fs::create_directories(dir_ / "taken.png");
    std::string args = c.args;
    for (auto at = args.find("{out}"); at != std::string::npos; at = args.find("{out}")) {
        args.replace(at, 5, dir_.string());
    }
    const Outcome r = run(args);
    EXPECT_EQ(r.status, c.status);
    // Without a newline, find gives npos and substr takes the whole text.
    const std::string first_line = r.err.substr(0, r.err.find('\n'));
    EXPECT_TRUE(first_line.starts_with("tarv-mapgen: ")) << r.err;
    EXPECT_NE(first_line.find(c.message), std::string::npos) << r.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        left.push_back(entry.path().filename().string());
    }
    // An exact match, so a partly written image or a leftover temporary file fails the test as
    // well.
    EXPECT_EQ(left, std::vector<std::string>{"taken.png"});
}

INSTANTIATE_TEST_SUITE_P(
    All, MapgenRefuses,
    testing::Values(BadRun{"NoOutput", "--size 64", 2, "no output file given"},
                    BadRun{"SizeZero", "--size 0 '{out}/a.png'", 2, "--size must be a whole number from 16 to 16384"},
                    BadRun{"SizeNotANumber", "--size 12x '{out}/a.png'", 2, "got \"12x\""},
                    BadRun{"SizeMissing", "'{out}/a.png' --size", 2, "--size needs a value"},
                    BadRun{"ThreadsZero", "--threads 0 '{out}/a.png'", 2, "--threads must be"},
                    BadRun{"UnknownOption", "--fast '{out}/a.png'", 2, "unknown option \"--fast\""},
                    BadRun{"TwoOutputs", "'{out}/a.png' '{out}/b.png'", 2, "more than one output file"},
                    BadRun{"MissingFolder", "--size 64 '{out}/no/such/a.png'", 1, "No such file or directory"},
                    BadRun{"OutputIsAFolder", "--size 64 '{out}/taken.png'", 1, "Is a directory (os error 21)"}),
    [](const testing::TestParamInfo<BadRun>& info) { return std::string(info.param.name); });

}  // namespace
