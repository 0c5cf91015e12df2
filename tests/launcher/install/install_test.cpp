/*
 * Runs the staged download, the install and the recovery of a stopped install in scratch folders,
 * then compares the result with an expected map of names to contents. Comparing the whole folder
 * makes a stray file fail a test as surely as a missing one. The tables name faults by operation
 * and file name, and FaultyFileSystem injects them, so each step can be stopped in turn. The
 * downloads and installs share one release, whose version text, bytes, digest and record have to
 * agree with each other.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "launcher/download/fetch.hpp"
#include "launcher/download/partial_download.hpp"
#include "launcher/install/install.hpp"
#include "launcher/install/install_layout.hpp"
#include "launcher/system/native_string.hpp"
#include "tests/launcher/faulty_file_system.hpp"
#include "tests/launcher/test_support.hpp"

namespace tarv::launcher {
namespace {

using testing::FaultyFileSystem;
using testing::ScratchDir;

// Every file under `dir` by its relative path, with its content; folders end
// in "/" so an empty staging folder shows.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // The generic form uses forward slashes on every platform, so the expected maps can spell
        // ".update/..." the same way on Windows.
        const std::string rel = entry.path().lexically_relative(dir).generic_string();
        if (entry.is_directory()) {
            out[rel + "/"] = "";
        } else {
            // A file that cannot be read still gets an entry, with "?" as its content, so it shows
            // up as a difference instead of vanishing from the map.
            out[rel] = testing::read_file(entry.path()).value_or("?");
        }
    }
    return out;
}

const std::string OLD_EXE = "old exe";
const std::string OLDER_EXE = "older exe";
const std::string OLD_RECORD = "{\n  \"version\": \"1.0.0\"\n}";
const std::string NEW_EXE = "new exe, version 2.0.0+7";
// The record depends on both the version text and the executable's bytes. Changing either without
// the other makes every comparison with an installed folder fail.
const std::string NEW_RECORD = testing::installed_record("2.0.0+7", NEW_EXE);

// The "7" is build metadata, so the version reads "2.0.0+7". The staged file name, the record and
// the pending note in the tests below spell out that text and must change with it.
Version release() { return Version{2, 0, 0, {}, {"7"}}; }

// The launcher's own path: download into the staging folder, verify, move in.
Status install_release(FileSystem& fs, const std::filesystem::path& dir, const Version& version, std::string_view exe) {
    // The size and the checksum both come from the bytes being written, so verification has
    // nothing to object to, and an error in the tests that use this comes from an injected fault
    // or from the install itself. The staged download stays alive until the install returns, since
    // its digest is passed on.
    auto staged = StagedDownload::begin(fs, dir, version, exe.size());
    if (!staged) return std::unexpected(staged.error());
    if (auto written = staged->write(exe); !written) return written;
    if (auto finished = staged->finish(*sha256_hex(exe)); !finished) return finished;
    return install_staged_release(fs, dir, version, staged->digest());
}

// Names differ by platform, so the tests ask the launcher for them. Members are initialised in the
// order they are declared: staged_rel is built from staged and must stay below it.
struct Names {
    std::string exe = overlay_executable_name();
    std::string backup = backup_executable_name();
    std::string staged = staged_executable_name("2.0.0+7");
    std::string staged_rel = ".update/" + staged;
};

// With an earlier install, the current executable becomes the backup and the older backup is
// dropped, so one previous build is kept. Without one, no backup may appear. In both cases the
// staging folder remains, but empty.
TEST(InstallRelease, SwapsInTheNewExecutableAndKeepsTheOldOne) {
    const Names n;
    for (const bool had_exe : {true, false}) {
        ScratchDir dir;
        if (had_exe) {
            testing::write_file(dir.path() / n.exe, OLD_EXE);
            testing::write_file(dir.path() / n.backup, OLDER_EXE);
            testing::write_file(dir.path() / VERSION_FILE, OLD_RECORD);
        }
        ASSERT_TRUE(install_release(real_file_system(), dir.path(), release(), NEW_EXE));
        std::map<std::string, std::string> expected{{n.exe, NEW_EXE}, {"version.json", NEW_RECORD}, {".update/", ""}};
        if (had_exe) expected[n.backup] = OLD_EXE;
        EXPECT_EQ(snapshot(dir.path()), expected);
        // Permission bits are checked only where executables have no suffix. There the installed
        // file must be exactly 0755, runnable by everyone and writable by its owner alone.
        if (executable_suffix().empty()) {
            const auto perms = std::filesystem::status(dir.path() / n.exe).permissions();
            EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms(0755));
        }
    }
}

// Stops the install at one step after another and checks both the error and the folder left
// behind. Up to the failed removal of the old backup, the previous install is untouched. After
// that the older backup is gone for good, and the current executable is put back from its backup,
// so it is missing only when that restoring move fails as well.
TEST(InstallRelease, EachFailedStepLeavesWhatItShould) {
    const Names n;
    const std::string update_dir = ".update/";
    const std::map<std::string, std::string> installed{
        {n.exe, OLD_EXE}, {n.backup, OLDER_EXE}, {"version.json", OLD_RECORD}};
    // Works on a copy of the base, so the shared maps stay as they are. Changes go in before
    // removals: a name given in both ends up absent.
    auto with = [](std::map<std::string, std::string> base, std::map<std::string, std::string> changes,
                   std::set<std::string> removed = {}) {
        for (auto& [k, v] : changes) base[k] = v;
        for (const auto& k : removed) base.erase(k);
        return base;
    };
    // An injected write failure is expected to leave the first half of the bytes on disk, as a
    // write cut short would. The staged record case looks for exactly this text.
    const std::string half_record = NEW_RECORD.substr(0, NEW_RECORD.size() / 2);
    // The folder's additions once the executable and its record are both staged and nothing has
    // been moved yet.
    const auto staged_all = std::map<std::string, std::string>{
        {update_dir, ""}, {n.staged_rel, NEW_EXE}, {".update/version.json.download", NEW_RECORD}};

    const struct {
        const char* step;
        // A rename fault goes by the name being moved, not by the destination. In the case where
        // restoring fails too, the fault on the backup's name lets the current executable move to
        // that name, and stops only the move back. That is why the backup then holds the old
        // executable and the executable itself is missing.
        std::set<std::pair<std::string, std::string>> faults;
        bool had_exe;
        std::string error;
        std::map<std::string, std::string> left;
    } cases[] = {
        {"1 staging folder", {{"mkdir", ".update"}}, true, "create staging folder: injected", installed},
        // A failed download removes what it staged, and the folder it made.
        {"2 download file", {{"write", n.staged}}, true, "injected", installed},
        {"2 download mode", {{"chmod", n.staged}}, true, "set mode {}: injected", installed},
        {"4 staged record",
         {{"write", "version.json.download"}},
         true,
         "injected",
         with(installed, {{update_dir, ""}, {n.staged_rel, NEW_EXE}, {".update/version.json.download", half_record}})},
        {"5 old backup", {{"remove", n.backup}}, true, "remove old backup: injected", with(installed, staged_all)},
        {"6 back up",
         {{"rename", n.exe}},
         true,
         "back up current overlay: injected",
         with(installed, staged_all, {n.backup})},
        {"7 move in",
         {{"rename", n.staged}},
         true,
         "install downloaded overlay: injected",
         with(installed, staged_all, {n.backup})},
        {"7 move in, restore fails",
         {{"rename", n.staged}, {"rename", n.backup}},
         true,
         "install downloaded overlay: injected",
         with(installed, with(staged_all, {{n.backup, OLD_EXE}}), {n.exe})},
        {"7 move in, nothing installed",
         {{"rename", n.staged}},
         false,
         "install downloaded overlay: injected",
         staged_all},
        // The record is replaced by one rename: a failed one leaves the old
        // record, never a folder without one.
        {"8 move record",
         {{"rename", "version.json.download"}},
         true,
         "record installed version: move {}: injected",
         with(installed, {{update_dir, ""}, {".update/version.json.download", NEW_RECORD}}, {n.backup})},
        {"8 move record, nothing installed",
         {{"rename", "version.json.download"}},
         false,
         "record installed version: move {}: injected",
         {{update_dir, ""}, {".update/version.json.download", NEW_RECORD}}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        if (c.had_exe) {
            for (const auto& [name, content] : installed) testing::write_file(dir.path() / name, content);
        }
        FaultyFileSystem fs;
        fs.faults = c.faults;
        const auto result = install_release(fs, dir.path(), release(), NEW_EXE);
        ASSERT_FALSE(result.has_value()) << c.step;
        // Texts that name a path carry the full one.
        std::string error = c.error;
        // The scratch folder's path is not known when the table is built, so "{}" marks where it
        // belongs. A mode error names the staged file; a record error names the final version
        // file, the destination of the move. The text is chosen at run time, hence fmt::runtime.
        if (c.error.find("{}") != std::string::npos) {
            const std::string path = c.error.starts_with("set mode") ? display_path(dir.path() / ".update" / n.staged)
                                     : c.error.starts_with("record installed") ? display_path(dir.path() / VERSION_FILE)
                                                                               : "";
            error = fmt::format(fmt::runtime(c.error), path);
        }
        EXPECT_EQ(result.error(), error) << c.step;
        EXPECT_EQ(snapshot(dir.path()), c.left) << c.step;
    }
}

// Feeds a download piece by piece and checks that only one with the right size and digest stays
// staged. NEW_EXE has 24 bytes, split into 5 and 19. Adding "tail" passes 24 and is refused while
// writing; the first piece alone is refused at the end with "received 5"; the two pieces swapped
// have the right size, so only the checksum can tell them apart.
TEST(StagedDownload, KeepsOnlyAVerifiedDownloadAndLeavesNothingOtherwise) {
    const Names n;
    const std::string digest = *sha256_hex(NEW_EXE);
    const std::string first = NEW_EXE.substr(0, 5);
    const std::string rest = NEW_EXE.substr(5);
    const struct {
        const char* what;
        std::vector<std::string> pieces;
        // Without a value there is no announced size to compare with, and a complete download is
        // accepted on its digest.
        std::optional<std::uint64_t> size;
        std::string sha256;
        std::set<std::pair<std::string, std::string>> faults;
        // Whether the staging folder existed beforehand. A failed download removes that folder
        // only if it made it itself.
        bool had_staging;
        std::string error;  // empty: staged
    } cases[] = {
        {"in pieces, sized", {first, rest}, NEW_EXE.size(), digest, {}, false, ""},
        {"no size given", {NEW_EXE}, std::nullopt, digest, {}, false, ""},
        // The first byte past the size ends the download there.
        {"longer than the manifest",
         {first, rest, "tail"},
         NEW_EXE.size(),
         digest,
         {},
         false,
         fmt::format("download size mismatch: expected {}, received more", NEW_EXE.size())},
        {"shorter",
         {first},
         NEW_EXE.size(),
         digest,
         {},
         false,
         fmt::format("download size mismatch: expected {}, received 5", NEW_EXE.size())},
        {"other bytes",
         {rest, first},
         NEW_EXE.size(),
         digest,
         {},
         false,
         fmt::format("download checksum did not match the release manifest: expected {}, received {}", digest,
                     *sha256_hex(rest + first))},
        {"a failed write", {NEW_EXE}, NEW_EXE.size(), digest, {{"write", n.staged}}, false, "injected"},
        {"a failed mode",
         {NEW_EXE},
         NEW_EXE.size(),
         digest,
         {{"chmod", n.staged}},
         false,
         "set mode {staged}: injected"},
        {"a staging folder that was there stays",
         {first},
         std::nullopt,
         "",
         {},
         true,
         "download checksum did not match the release manifest: expected , received " + *sha256_hex(first)},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        if (c.had_staging) std::filesystem::create_directories(dir.path() / ".update");
        FaultyFileSystem fs;
        fs.faults = c.faults;
        // Declared outside the block because the result is examined after the staged download is
        // gone. The block ends before the snapshot, so whatever the destructor cleans up, or keeps
        // after a successful finish, is part of what is compared.
        Status finished;
        {
            auto staged = StagedDownload::begin(fs, dir.path(), release(), c.size);
            ASSERT_TRUE(staged) << c.what << ": " << staged.error();
            for (const auto& piece : c.pieces) {
                // The first failed write ends the loop, and the check below then skips finish, so
                // the write's own error is the one compared and not a later size or checksum
                // error.
                if (finished = staged->write(piece); !finished) break;
            }
            if (finished) finished = staged->finish(c.sha256);
        }
        std::map<std::string, std::string> expected;
        if (c.error.empty()) {
            EXPECT_TRUE(finished) << c.what << ": " << finished.error();
            expected = {{".update/", ""}, {n.staged_rel, NEW_EXE}};
        } else {
            ASSERT_FALSE(finished) << c.what;
            std::string want = c.error;
            if (const auto at = want.find("{staged}"); at != std::string::npos) {
                // 8 is the length of "{staged}", which gives way to the staged file's full path in
                // this case's scratch folder.
                want.replace(at, 8, display_path(dir.path() / ".update" / n.staged));
            }
            EXPECT_EQ(finished.error(), want) << c.what;
            // Otherwise the map stays empty: neither the staged file nor the folder made for it
            // may remain.
            if (c.had_staging) expected = {{".update/", ""}};
        }
        EXPECT_EQ(snapshot(dir.path()), expected) << c.what;
    }
}

// Nothing calls finish here, so leaving the block is what has to remove the half-written file and
// the staging folder created for it.
TEST(StagedDownload, ADownloadDroppedUnfinishedIsRemoved) {
    ScratchDir dir;
    {
        auto staged = StagedDownload::begin(real_file_system(), dir.path(), release(), std::nullopt);
        ASSERT_TRUE(staged) << staged.error();
        ASSERT_TRUE(staged->write("half of it"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// On Windows a read-only old backup refused deletion ("Access is denied")
// and so stopped every later update.
TEST(InstallRelease, AReadOnlyOldBackupIsReplaced) {
    const Names n;
    ScratchDir dir;
    testing::write_file(dir.path() / n.exe, OLD_EXE);
    testing::write_file(dir.path() / n.backup, OLDER_EXE);
    // These permissions replace the old ones, so nobody may write the file. On POSIX, removing a
    // file depends on the rights to its folder rather than on the file's own, so this setup is a
    // real obstacle mainly on Windows.
    std::filesystem::permissions(dir.path() / n.backup, std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read |
                                                            std::filesystem::perms::others_read);
    const auto result = install_release(real_file_system(), dir.path(), release(), NEW_EXE);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(testing::read_file(dir.path() / n.backup), OLD_EXE);
    EXPECT_EQ(testing::read_file(dir.path() / n.exe), NEW_EXE);
}

// Starts from folders as a stopped run could leave them and checks which way they are settled.
// With a pending note and the new executable in place, the install is finished: the staged record
// replaces the old one and the backup stays. With a note and no executable, it is undone: the
// backup moves back and the staged files go. Without a note, a missing executable is left missing.
TEST(SettleInterruptedInstall, FinishesOrUndoesWhatAStoppedRunLeft) {
    const Names n;
    // A kept partial download is named after the digest of the file it belongs to, so the name has
    // to be derived from a real digest. "half.partial" is not such a name and is removed.
    const std::string KEPT_REL = ".update/" + *partial_file_name(*sha256_hex(NEW_EXE));
    // The note holds the version and digest of the build being installed. Doubled braces are how
    // fmt writes a literal brace.
    const std::string pending = fmt::format(R"({{"version":"2.0.0+7","sha256":"{}"}})", *sha256_hex(NEW_EXE));
    const std::string pending_rel = ".update/install.pending";
    const struct {
        const char* name;
        std::map<std::string, std::string> before;
        std::set<std::pair<std::string, std::string>> faults;
        std::map<std::string, std::string> after;
        // When restoring the backup fails, the expected folder still has both the backup and the
        // note, so a later run can try again.
        bool fails = false;  // with "restore {executable}: injected"
    } cases[] = {
        {"stopped between the two moves",
         {{n.backup, OLD_EXE}, {pending_rel, pending}},
         {},
         {{n.exe, OLD_EXE}, {".update/", ""}}},
        // No install was under way: the backup is not relabelled as the
        // current build (the update repairs it; the launch falls back).
        {"executable missing, no install under way", {{n.backup, OLD_EXE}}, {}, {{n.backup, OLD_EXE}}},
        // The crash window between the executable's move and the record's:
        // finishing keeps the real previous build as the backup.
        {"stopped between the executable's move and the record's",
         {{n.exe, NEW_EXE},
          {n.backup, OLD_EXE},
          {"version.json", OLD_RECORD},
          {".update/version.json.download", NEW_RECORD},
          {pending_rel, pending}},
         {},
         {{n.exe, NEW_EXE}, {n.backup, OLD_EXE}, {"version.json", NEW_RECORD}, {".update/", ""}}},
        {"stopped after the record's move",
         {{n.exe, NEW_EXE}, {n.backup, OLD_EXE}, {"version.json", NEW_RECORD}, {pending_rel, pending}},
         {},
         {{n.exe, NEW_EXE}, {n.backup, OLD_EXE}, {"version.json", NEW_RECORD}, {".update/", ""}}},
        {"stopped before the executable's move",
         {{n.backup, OLD_EXE},
          {"version.json", OLD_RECORD},
          {n.staged_rel, NEW_EXE},
          {".update/version.json.download", NEW_RECORD},
          {pending_rel, pending}},
         {},
         {{n.exe, OLD_EXE}, {"version.json", OLD_RECORD}, {".update/", ""}}},
        {"a damaged note",
         {{n.exe, OLD_EXE}, {"version.json", OLD_RECORD}, {pending_rel, "{\"vers"}},
         {},
         {{n.exe, OLD_EXE}, {"version.json", OLD_RECORD}, {".update/", ""}}},
        {"downloads of killed runs",
         {{n.exe, OLD_EXE}, {".update/tarv-overlay-1.5.0.exe.download", "half"}, {".update/keep.txt", "x"}},
         {},
         {{n.exe, OLD_EXE}, {".update/", ""}, {".update/keep.txt", "x"}}},
        {"executable in place", {{n.exe, NEW_EXE}, {n.backup, OLD_EXE}}, {}, {{n.exe, NEW_EXE}, {n.backup, OLD_EXE}}},
        // A kept download stays for the next route to take up; a name no
        // download of ours has goes.
        {"partial downloads",
         {{n.exe, OLD_EXE}, {KEPT_REL, "the first half"}, {".update/half.partial", "x"}},
         {},
         {{n.exe, OLD_EXE}, {".update/", ""}, {KEPT_REL, "the first half"}}},
        // The folder's walk and what it removes go through the file system
        // too: a walk that fails leaves the downloads to a later run, a
        // removal that fails leaves that one.
        {"downloads of killed runs, the walk fails",
         {{n.exe, OLD_EXE}, {".update/tarv-overlay-1.5.0.exe.download", "half"}},
         {{"list", ".update"}},
         {{n.exe, OLD_EXE}, {".update/", ""}, {".update/tarv-overlay-1.5.0.exe.download", "half"}}},
        {"downloads of killed runs, a removal fails",
         {{n.exe, OLD_EXE},
          {".update/tarv-overlay-1.5.0.exe.download", "half"},
          {".update/tarv-overlay-1.6.0.exe.download", "half"}},
         {{"remove", "tarv-overlay-1.5.0.exe.download"}},
         {{n.exe, OLD_EXE}, {".update/", ""}, {".update/tarv-overlay-1.5.0.exe.download", "half"}}},
        {"nothing installed", {}, {}, {}},
        {"move fails",
         {{n.backup, OLD_EXE}, {pending_rel, pending}},
         {{"rename", n.backup}},
         {{n.backup, OLD_EXE}, {".update/", ""}, {pending_rel, pending}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // No case creates the staging folder itself: it comes into being when a file below
        // ".update/" is written. Cases without such a file also check that settling does not
        // create the folder.
        for (const auto& [name, bytes] : c.before) testing::write_file(dir.path() / name, bytes);
        FaultyFileSystem fs;
        fs.faults = c.faults;
        const auto result = settle_interrupted_install(fs, dir.path());
        if (c.fails) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), fmt::format("restore {}: injected", display_path(dir.path() / n.exe)));
        } else {
            EXPECT_TRUE(result.has_value()) << result.error();
        }
        EXPECT_EQ(snapshot(dir.path()), c.after);
    }
}

// No download is longer than the artifact limit, so neither is a file kept
// for one (the lengths are set without writing the bytes).
TEST(SettleInterruptedInstall, DropsAPartialDownloadLongerThanAnyDownload) {
    ScratchDir dir;
    const auto staging = dir.path() / STAGING_DIR;
    // Both names are made from real digests, so neither file can be dropped for its name, and
    // length is the only difference. Exactly ARTIFACT_LIMIT is still allowed; one byte more is
    // not.
    const auto longest = staging / *partial_file_name(*sha256_hex("a"));
    const auto longer = staging / *partial_file_name(*sha256_hex("b"));
    testing::write_file(longest, "");
    testing::write_file(longer, "");
    std::filesystem::resize_file(longest, ARTIFACT_LIMIT);
    std::filesystem::resize_file(longer, ARTIFACT_LIMIT + 1);
    ASSERT_TRUE(settle_interrupted_install(real_file_system(), dir.path()));
    EXPECT_TRUE(std::filesystem::exists(longest));
    EXPECT_FALSE(std::filesystem::exists(longer));
}

TEST(WriteFileSynced, NamesTheFailedStepAndPath) {
    ScratchDir dir;
    // The parent folder does not exist, so creating the file is the step that fails. The function
    // is not expected to make the folder; its error has to name the step, the full path and the
    // system's error number.
    const auto path = dir.path() / "missing" / "f";
    const auto result = real_file_system().write_file_synced(path, "x");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(fmt::format("create {}: ", display_path(path)))) << result.error();
    EXPECT_NE(result.error().find(" (os error "), std::string::npos) << result.error();
}

TEST(ReplaceFile, ReplacesAnExistingDestination) {
    ScratchDir dir;
    testing::write_file(dir.path() / "src", "new");
    testing::write_file(dir.path() / "dst", "old");
    ASSERT_TRUE(replace_file(real_file_system(), dir.path() / "src", dir.path() / "dst"));
    EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{{"dst", "new"}}));

    // The first call moved "src" away, so this one has no source. The error names the destination,
    // and the snapshot after it shows that "dst" was not touched before the failure.
    const auto missing = replace_file(real_file_system(), dir.path() / "src", dir.path() / "dst");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with(fmt::format("move {}: ", display_path(dir.path() / "dst"))))
        << missing.error();
    // A failed replacement leaves the destination as it was.
    EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{{"dst", "new"}}));

    // Nothing is ever deleted on the way: a file system that refuses every
    // removal still replaces the destination.
    FaultyFileSystem no_removal;
    no_removal.faults.insert({"remove", "dst"});
    testing::write_file(dir.path() / "src", "newer");
    ASSERT_TRUE(replace_file(no_removal, dir.path() / "src", dir.path() / "dst"));
    EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{{"dst", "newer"}}));
}

}  // namespace
}  // namespace tarv::launcher
