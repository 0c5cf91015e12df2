/*
 * Checks on POSIX where the credential file goes, and who can read it and the key that protects
 * its token. The folder test only compares paths, one environment per case. The PrivateFiles tests
 * save a token under a scratch folder, then look at the modes, or remove or expose the key and use
 * the store again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        const std::pair<const char*, const std::optional<std::string>*> vars[] = {
            {"APPDATA", &c.appdata}, {"XDG_CONFIG_HOME", &c.xdg}, {"HOME", &c.home}};
        // All three variables are set or cleared in each case, so the HOME of whoever runs the
        // tests cannot decide a result.
        for (const auto& [name, value] : vars) {
            if (*value) {
                env.set(name, **value);
            } else {
                env.unset(name);
            }
        }
        // With XDG "relative" and HOME "/h" this gives /h/.config/Korvex/overlay-auth.json; a case
        // without a folder expects no path at all.
        const auto expected = c.folder ? std::optional(*c.folder / "Korvex" / "overlay-auth.json") : std::nullopt;
        EXPECT_EQ(auth_file_path(), expected) << (c.folder ? c.folder->string() : "none");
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
    ASSERT_TRUE(save_stored_auth(FEED, "tok-private"));
    EXPECT_EQ(mode_of(auth_file()), 0600u);
    EXPECT_EQ(mode_of(key_folder()), 0700u);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    // The atomic replace leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(auth_file().parent_path()), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(key_folder()), fs::directory_iterator()), 1);
}

TEST_F(PrivateFiles, WithoutItsKeyTheStoredTokenCannotBeRecovered) {
    ASSERT_TRUE(save_stored_auth(FEED, "tok-private"));
    ASSERT_TRUE(fs::remove(key_file()));
    const auto loaded = load_stored_token(FEED);
    ASSERT_TRUE(loaded);  // taken as a plain token, which the service then refuses
    EXPECT_NE(*loaded, "tok-private");
}

TEST_F(PrivateFiles, AKeyOthersCouldReadIsNotUsed) {
    ASSERT_TRUE(save_stored_auth(FEED, "tok-private"));
    // Turns the key's 0600 into 0644; the next save must then report an error instead of using the
    // key.
    fs::permissions(key_file(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    const auto saved = save_stored_auth(FEED, "tok-next");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("not a private key file"), std::string::npos) << saved.error();
    // An empty result passes as well as a different text; only the real token fails.
    EXPECT_NE(load_stored_token(FEED), "tok-private");
}

}  // namespace
}  // namespace tarv
