/*
 * Checks how update_own_launcher replaces the running launcher's file, with downloads answered
 * from memory and the install folder built in a scratch directory. A test fills a Host's `files`
 * table, builds a Folder holding the 1.0.0 launcher, calls the update with the Host's downloader
 * and reads `replaced`, `skipped` and `failed` from the result. snapshot() then turns the folder
 * into a map, so a lost file and a leftover one both show. The last test uses a file system that
 * fails chosen operations.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <zstd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/download/sha256.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/install/self_update.hpp"
#include "launcher/system/native_string.hpp"
#include "tests/launcher/faulty_file_system.hpp"
#include "tests/launcher/test_support.hpp"

namespace tarv::launcher {
namespace {

using testing::FaultyFileSystem;
using testing::ScratchDir;

const std::string OLD_LAUNCHER = "launcher 1.0.0";
const std::string NEW_LAUNCHER = "launcher 2.0.0, a little longer";
// Same length as NEW_LAUNCHER, 31 bytes, and different in letter case alone, so it passes a size
// check and has to be caught by its digest.
const std::string TAMPERED = "launcher 2.0.0, a little LONGER";
constexpr const char* MANIFEST = "https://rel.example/releases/stable.json";

// Maps each path below `dir` to its content. A folder gets a trailing slash and empty text, which
// keeps an empty folder apart from an empty file, and a file that cannot be read becomes "?".
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string rel = entry.path().lexically_relative(dir).generic_string();
        out[entry.is_directory() ? rel + "/" : rel] =
            entry.is_directory() ? "" : testing::read_file(entry.path()).value_or("?");
    }
    return out;
}

std::string zstd(const std::string& bytes) {
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3));
    return out;
}

// A host with fixed answers, and the locations asked for.
struct Host {
    std::map<std::string, std::string> files;
    std::vector<std::string> asked;
    // The lambda holds `this`, so a Host has to stay where it was built. The location is recorded
    // before the lookup, so a request that fails counts too. The other two arguments are ignored:
    // a body that is too long comes back whole, and refusing it is left to the code under test.
    FetchFunction fetch = [this](std::string_view location, std::uint64_t,
                                 std::chrono::milliseconds) -> Result<std::string> {
        asked.emplace_back(location);
        const auto it = files.find(std::string(location));
        if (it == files.end()) return fail(fmt::format("{}: not found", location));
        return it->second;
    };
    FetchIntoFunction fetch_into{};
    UpdateTimes times{};
    Downloader downloader{fetch, fetch_into, times};
};

struct Folder {
    ScratchDir dir;
    std::filesystem::path launcher = dir.path() / fmt::format("tarv-launcher{}", executable_suffix());
    // `dir` and `launcher` are declared first because the later members are built from them; the
    // file itself is written last, by the constructor.
    RunningLauncher running{launcher, Version{1, 0, 0, {}, {}}};
    Folder() { testing::write_file(launcher, OLD_LAUNCHER); }
};

LauncherRelease release_of(const std::string& bytes, const std::string& version = "2.0.0") {
    return LauncherRelease{version, "2.0.0/tarv-launcher", *sha256_hex(bytes), bytes.size()};
}

const std::string LAUNCHER_URL = "https://rel.example/releases/2.0.0/tarv-launcher";

TEST(SelfUpdate, ANewerLauncherTakesTheRunningOnesName) {
    // `false` renames the new file straight over the old one; `true` first moves the running one
    // to its replaced_launcher_path name.
    for (const bool aside : {false, true}) {
        SCOPED_TRACE(aside ? "moved aside" : "replaced in one rename");
        Folder f;
        Host host;
        host.files[LAUNCHER_URL] = NEW_LAUNCHER;
        const auto done = update_own_launcher(real_file_system(), f.dir.path(), f.running, release_of(NEW_LAUNCHER),
                                              MANIFEST, host.downloader, aside);
        ASSERT_TRUE(done.replaced.has_value()) << done.failed.value_or("nothing done");
        EXPECT_EQ(done.replaced->version, "2.0.0");
        EXPECT_EQ(done.replaced->route, RouteKind::full);
        EXPECT_EQ(done.replaced->bytes, NEW_LAUNCHER.size());
        EXPECT_TRUE(done.skipped.empty());
        const auto name = f.launcher.filename().string();
        const auto old_name = replaced_launcher_path(f.launcher).filename().string();
        std::map<std::string, std::string> expected{{name, NEW_LAUNCHER}, {".update/", ""}};
        if (aside) expected[old_name] = OLD_LAUNCHER;
        EXPECT_EQ(snapshot(f.dir.path()), expected);
        // The next start removes what was moved aside.
        remove_replaced_launcher(real_file_system(), f.launcher);
        // Both ways end with the same folder. After the single rename there is nothing to remove,
        // and the call must leave the new launcher alone.
        EXPECT_EQ(snapshot(f.dir.path()), (std::map<std::string, std::string>{{name, NEW_LAUNCHER}, {".update/", ""}}));
    }
}

TEST(SelfUpdate, CheaperRoutesFirstAndEachOneChecked) {
    Folder f;
    Host host;
    const std::string packed = zstd(NEW_LAUNCHER);
    auto release = release_of(NEW_LAUNCHER);
    release.compressed = ReleaseDownload{"zstd", "2.0.0/tarv-launcher.zst", packed.size(), *sha256_hex(packed), ""};
    // A patch for another build does not apply; a damaged compressed copy
    // hands over to the plain download.
    release.patches.push_back(
        ReleaseDownload{"zstd-patch", "2.0.0/p.zst", 4, std::string(64, 'a'), std::string(64, 'b')});
    // The plain download is not served yet, so falling through to it would fail with "not found"
    // and show up below.
    host.files["https://rel.example/releases/2.0.0/tarv-launcher.zst"] = packed;
    auto done =
        update_own_launcher(real_file_system(), f.dir.path(), f.running, release, MANIFEST, host.downloader, false);
    ASSERT_TRUE(done.replaced.has_value()) << done.failed.value_or("nothing done");
    EXPECT_EQ(done.replaced->route, RouteKind::compressed);
    // `bytes` counts what was downloaded, the packed size, not the size of the launcher it unpacks
    // to.
    EXPECT_EQ(done.replaced->bytes, packed.size());
    ASSERT_EQ(done.skipped.size(), 1u);
    EXPECT_EQ(done.skipped[0].route, RouteKind::patch);
    EXPECT_EQ(done.skipped[0].reason, fmt::format("none is for the installed build ({})", *sha256_hex(OLD_LAUNCHER)));
    EXPECT_EQ(testing::read_file(f.launcher), NEW_LAUNCHER);

    Folder g;
    // One extra byte makes the body longer than the size in the release, so this route is given up
    // and the plain download, served from here on, takes over.
    host.files["https://rel.example/releases/2.0.0/tarv-launcher.zst"] = packed + "x";
    host.files[LAUNCHER_URL] = NEW_LAUNCHER;
    done = update_own_launcher(real_file_system(), g.dir.path(), g.running, release, MANIFEST, host.downloader, false);
    ASSERT_TRUE(done.replaced.has_value()) << done.failed.value_or("nothing done");
    EXPECT_EQ(done.replaced->route, RouteKind::full);
    ASSERT_EQ(done.skipped.size(), 2u);
    EXPECT_EQ(done.skipped[1].route, RouteKind::compressed);
    EXPECT_EQ(done.skipped[1].reason,
              fmt::format("compressed download size mismatch: expected {}, received more", packed.size()));
    EXPECT_EQ(testing::read_file(g.launcher), NEW_LAUNCHER);
}

TEST(SelfUpdate, WhatIsNotUpdated) {
    const std::string bad =
        fmt::format("download checksum did not match the release manifest: expected {}, received {}",
                    *sha256_hex(NEW_LAUNCHER), *sha256_hex(TAMPERED));
    const struct {
        const char* name;
        LauncherRelease release;
        std::string served;
        // Names a subfolder as the install folder, leaving the launcher in its parent. That
        // message holds scratch paths, so the "…" in the table merely marks a failure and the loop
        // builds the text.
        bool outside = false;
        std::string error{};  // empty: nothing to do, nothing fetched
    } cases[] = {
        {"older", release_of(NEW_LAUNCHER, "0.9.0"), NEW_LAUNCHER},
        {"equal", release_of(NEW_LAUNCHER, "1.0.0"), NEW_LAUNCHER},
        // The build the version mark forgot to raise: already running.
        {"newer, same bytes", release_of(OLD_LAUNCHER, "2.0.0"), OLD_LAUNCHER},
        {"bad digest", release_of(NEW_LAUNCHER), TAMPERED, false, bad},
        {"bad size", release_of(NEW_LAUNCHER), NEW_LAUNCHER + "!", false,
         fmt::format("download size mismatch: expected {}, received more", NEW_LAUNCHER.size())},
        {"not a version", release_of(NEW_LAUNCHER, "2.0"), NEW_LAUNCHER, false,
         "invalid launcher version: unexpected end of input while parsing minor version number"},
        {"outside the install folder", release_of(NEW_LAUNCHER), NEW_LAUNCHER, true, "…"},
        {"not found", LauncherRelease{"2.0.0", "gone", *sha256_hex(NEW_LAUNCHER), 1}, NEW_LAUNCHER, false,
         "https://rel.example/releases/gone: not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        Host host;
        host.files[LAUNCHER_URL] = c.served;
        const auto install = c.outside ? f.dir.path() / "elsewhere" : f.dir.path();
        std::filesystem::create_directories(install);
        // Taken when there is no staging folder yet, so a refused download must not leave even an
        // empty ".update/" behind.
        const auto before = snapshot(f.dir.path());
        const auto done =
            update_own_launcher(real_file_system(), install, f.running, c.release, MANIFEST, host.downloader, true);
        if (c.error.empty()) {
            EXPECT_EQ(done.failed, std::nullopt);
            EXPECT_FALSE(done.replaced.has_value());
            EXPECT_EQ(host.asked, std::vector<std::string>{});
        } else {
            EXPECT_FALSE(done.replaced.has_value());
            ASSERT_TRUE(done.failed.has_value());
            const std::string error = c.outside ? fmt::format("{} runs from outside the install folder {}",
                                                              display_path(f.launcher), display_path(install))
                                                : c.error;
            EXPECT_EQ(*done.failed, error);
        }
        // The running launcher stays, and nothing is left staged.
        EXPECT_EQ(snapshot(f.dir.path()), before);
    }
}

TEST(SelfUpdate, EachFailedStepLeavesTheRunningLauncher) {
    Folder names;
    const std::string exe = names.launcher.filename().string();
    const std::string old = replaced_launcher_path(names.launcher).filename().string();
    const std::string staged = staged_launcher_name("2.0.0");
    // What a failed rename leaves: the old launcher and an empty staging folder, the staged file
    // cleaned up.
    const std::map<std::string, std::string> untouched{{exe, OLD_LAUNCHER}, {".update/", ""}};
    const struct {
        const char* step;
        bool aside;
        bool old_left;  // a launcher moved aside by an earlier run that still runs
        // Pairs of operation and file name. A rename is matched by its source: with {"rename",
        // old} matched by target, the last case would already fail when moving the launcher aside,
        // not when putting it back.
        std::set<std::pair<std::string, std::string>> faults;
        std::string error;  // "{}" is the path of the staged file, or of the one moved aside
        // The whole folder afterwards. Failures up to setting the staged file's mode leave no
        // ".update/" either; in the last case the running launcher survives under its moved-aside
        // name alone.
        std::map<std::string, std::string> left;
    } cases[] = {
        {"staging folder",
         true,
         false,
         {{"mkdir", ".update"}},
         "create staging folder: injected",
         {{exe, OLD_LAUNCHER}}},
        {"staged file", true, false, {{"write", staged}}, "injected", {{exe, OLD_LAUNCHER}}},
        {"staged mode", true, false, {{"chmod", staged}}, "set mode {}: injected", {{exe, OLD_LAUNCHER}}},
        {"one rename", false, false, {{"rename", staged}}, "install the new launcher: injected", untouched},
        {"earlier one still held",
         true,
         true,
         {{"remove", old}},
         "remove the launcher replaced before: injected",
         {{exe, OLD_LAUNCHER}, {".update/", ""}, {old, "older"}}},
        {"move aside", true, false, {{"rename", exe}}, "move the running launcher aside: injected", untouched},
        {"move in, put back", true, false, {{"rename", staged}}, "install the new launcher: injected", untouched},
        {"move in, put back fails",
         true,
         false,
         {{"rename", staged}, {"rename", old}},
         "install the new launcher: injected; the running one stays {}: injected",
         {{old, OLD_LAUNCHER}, {".update/", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        Folder f;
        // Stands for the file an earlier update moved aside. It has to go before its name is used
        // again, so a failed removal stops the update with the running launcher still in place.
        if (c.old_left) testing::write_file(replaced_launcher_path(f.launcher), "older");
        Host host;
        host.files[LAUNCHER_URL] = NEW_LAUNCHER;
        FaultyFileSystem fs;
        fs.faults = c.faults;
        const auto done = update_own_launcher(fs, f.dir.path(), f.running, release_of(NEW_LAUNCHER), MANIFEST,
                                              host.downloader, c.aside);
        EXPECT_FALSE(done.replaced.has_value());
        ASSERT_TRUE(done.failed.has_value());
        // The mode message names the staged file; the other one with a placeholder names the
        // moved-aside path. Messages without "{}" ignore the argument.
        const auto named =
            c.error.starts_with("set mode") ? f.dir.path() / STAGING_DIR / staged : replaced_launcher_path(f.launcher);
        EXPECT_EQ(*done.failed, fmt::format(fmt::runtime(c.error), display_path(named)));
        EXPECT_EQ(snapshot(f.dir.path()), c.left);
    }
}

}  // namespace
}  // namespace tarv::launcher
