#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "overlay/service/credential_store.hpp"
#include "tests/service/test_env.hpp"

namespace tarv {
namespace {

namespace fs = std::filesystem;
constexpr const char* FEED = "https://overlay.test/api/overlay/me";

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a regular file
// compares directly with 0600. The failure value 0xFFFF is larger than 07777 and so equals no real
// mode.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

TEST(CredentialFolder, AppDataThenXdgConfigHomeThenHomeConfig) {
    struct Case {
        std::optional<std::string> appdata, xdg, home;
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {"/a", "/x", "/h", fs::path("/a")},
        {std::nullopt, "/x", "/h", fs::path("/x")},
        {std::nullopt, "relative", "/h", fs::path("/h/.config")},  // relative XDG values are ignored
        {std::nullopt, std::nullopt, "/h", fs::path("/h/.config")},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        // Empty names no folder, not the current one.
        {"", "/x", "/h", fs::path("/x")},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        const std::pair<const char*, const std::optional<std::string>*> vars[] = {
            {"APPDATA", &c.appdata}, {"XDG_CONFIG_HOME", &c.xdg}, {"HOME", &c.home}};
        for (const auto& [name, value] : vars) {
            if (*value) {
                env.set(name, **value);
            } else {
                env.unset(name);
            }
        }
        const auto expected = c.folder ? std::optional(*c.folder / "Korvex" / "overlay-auth.json") : std::nullopt;
        EXPECT_EQ(auth_file_path(find_user_folders()), expected) << (c.folder ? c.folder->string() : "none");
    }
}

// The credential file and its key sit in separate trees of the scratch folder, so a test can spoil
// the key and leave the file as it is.
class PrivateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("APPDATA", (dir_.path() / "roaming").string());
        env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
    }
    fs::path auth_file() const { return dir_.path() / "roaming" / "Korvex" / "overlay-auth.json"; }
    fs::path key_folder() const { return dir_.path() / "data" / "Korvex" / "keys"; }
    fs::path key_file() const { return key_folder() / "overlay-token.key"; }

    test::ScratchDir dir_;
    test::ScopedEnv env_;
};

TEST_F(PrivateFiles, OnlyTheUserCanReadTheFileOrTheKey) {
    ASSERT_TRUE(save_stored_auth(find_user_folders(), FEED, "tok-private"));
    EXPECT_EQ(mode_of(auth_file()), 0600u);
    EXPECT_EQ(mode_of(key_folder()), 0700u);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    // The atomic replace leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(auth_file().parent_path()), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(key_folder()), fs::directory_iterator()), 1);
}

TEST_F(PrivateFiles, WithoutItsKeyTheStoredTokenCannotBeRecovered) {
    ASSERT_TRUE(save_stored_auth(find_user_folders(), FEED, "tok-private"));
    ASSERT_TRUE(fs::remove(key_file()));
    const auto loaded = load_stored_token(find_user_folders(), FEED);
    ASSERT_TRUE(loaded);  // taken as a plain token, which the service then refuses
    EXPECT_NE(*loaded, "tok-private");
}

// What stands at the file's name is not always a file: a FIFO there blocked
// the worker for ever; a device never ends. Each gives nothing, at once.
TEST_F(PrivateFiles, AFileThatIsNotAFileGivesNothingAtOnce) {
    fs::create_directories(auth_file().parent_path());
    ASSERT_EQ(::mkfifo(auth_file().c_str(), 0600), 0);
    auto loading =
        std::async(std::launch::async, [folders = find_user_folders()] { return load_stored_token(folders, FEED); });
    if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Unblock the reader so the test ends, then fail.
        const int writer = ::open(auth_file().c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        FAIL() << "loading blocked on a FIFO";
    }
    EXPECT_EQ(loading.get(), std::nullopt);
    fs::remove(auth_file());
    fs::create_symlink("/dev/zero", auth_file());
    EXPECT_EQ(load_stored_token(find_user_folders(), FEED), std::nullopt);
}

// An empty APPDATA with no other folder to fall back on stores nothing,
// rather than a token in the current folder.
TEST(CredentialFolder, EmptyAppDataPutsNothingInTheCurrentFolder) {
    test::ScratchDir dir;
    test::ScopedEnv env;
    env.set("APPDATA", "");
    env.unset("XDG_CONFIG_HOME");
    env.unset("HOME");
    const auto cwd = fs::current_path();
    fs::current_path(dir.path());
    const auto saved = save_stored_auth(find_user_folders(), FEED, "tok");
    fs::current_path(cwd);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "APPDATA is unavailable");
    EXPECT_FALSE(fs::exists(dir.path() / "Korvex"));
}

TEST_F(PrivateFiles, AKeyOthersCouldReadIsNotUsed) {
    ASSERT_TRUE(save_stored_auth(find_user_folders(), FEED, "tok-private"));
    fs::permissions(key_file(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    const auto saved = save_stored_auth(find_user_folders(), FEED, "tok-next");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("not a private key file"), std::string::npos) << saved.error();
    EXPECT_NE(load_stored_token(find_user_folders(), FEED), "tok-private");
}

}  // namespace
}  // namespace tarv
