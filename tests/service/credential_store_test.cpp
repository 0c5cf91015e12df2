#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "overlay/service/credential_store.hpp"
#include "overlay/service/wire.hpp"
#include "tests/service/test_env.hpp"

namespace tarv {
namespace {

constexpr const char* FEED = "https://overlay.test/api/overlay/me";

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The unnamed stream is destroyed at the end of the statement, so the text is flushed and the file
// closed before the caller loads it. An existing file is cut to nothing first, which lets the
// cases reuse one path.
void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every test gets its own APPDATA (and its own data folder for the key where
// that is per-user data rather than DPAPI).
class CredentialStore : public ::testing::Test {
protected:
    void SetUp() override {
        // With an empty scratch path, the folders below would become relative to the working
        // directory.
        ASSERT_FALSE(dir_.path().empty());
        appdata_ = dir_.path() / "roaming";
        env_.set("APPDATA", appdata_.string());
        env_.set("HOME", (dir_.path() / "home").string());
        env_.unset("XDG_CONFIG_HOME");
        env_.unset("XDG_DATA_HOME");
    }
    std::filesystem::path file() const { return appdata_ / "Korvex" / "overlay-auth.json"; }

    test::ScratchDir dir_;
    test::ScopedEnv env_;
    std::filesystem::path appdata_;
};

TEST_F(CredentialStore, SavedTokenComesBackOnlyForItsFeedUrlAndIsNeverInClear) {
    const std::string token = "tok-\"quoted\"-secret-0123456789";
    ASSERT_EQ(auth_file_path(find_user_folders()), file());
    ASSERT_TRUE(save_stored_auth(find_user_folders(), FEED, token));  // creates the missing Korvex folder

    const std::string text = slurp(file());
    EXPECT_EQ(text.find("secret-0123456789"), std::string::npos) << text;
    const auto record = read_stored_auth(text);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->me_url, FEED);
    EXPECT_EQ(text, write_stored_auth(*record));

    EXPECT_EQ(load_stored_token(find_user_folders(), FEED), token);
    EXPECT_EQ(load_stored_token(find_user_folders(), std::string(FEED) + "/"), std::nullopt);
    EXPECT_EQ(load_stored_token(find_user_folders(), "https://OVERLAY.test/api/overlay/me"), std::nullopt);

    // Saving again replaces the record whole.
    ASSERT_TRUE(save_stored_auth(find_user_folders(), FEED, "tok-second"));
    EXPECT_EQ(load_stored_token(find_user_folders(), FEED), "tok-second");

    forget_stored_auth(find_user_folders());
    EXPECT_FALSE(std::filesystem::exists(file()));
    forget_stored_auth(find_user_folders());  // already gone: harmless
    EXPECT_EQ(load_stored_token(find_user_folders(), FEED), std::nullopt);
}

TEST_F(CredentialStore, HandWrittenFilesLoadOrAreIgnoredSilently) {
    const std::string feed = FEED;
    struct Case {
        std::string text;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {"{\"token\": \"plain-token\", \"me_url\": \"" + feed + "\"}", "plain-token"},
        {"{\"me_url\": \"" + feed + "\", \"token\": \"abcd\", \"extra\": [1, {}]}", "abcd"},  // base64, not sealed
        {"{\"token\": \"plain-token\", \"me_url\": \"" + feed + "/\"}", std::nullopt},
        {"{\"token\": \"plain-token\"}", std::nullopt},
        {"", std::nullopt},
        {"<html>not json</html>", std::nullopt},
        {"{\"token\": \"pl\xff\xfe\", \"me_url\": \"" + feed + "\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        write(file(), c.text);
        EXPECT_EQ(load_stored_token(find_user_folders(), FEED), c.token) << c.text;
    }
}

TEST_F(CredentialStore, WithoutAnyDataFolderNothingIsStored) {
    env_.unset("APPDATA");
    env_.unset("HOME");
    EXPECT_EQ(auth_file_path(find_user_folders()), std::nullopt);
    EXPECT_EQ(load_stored_token(find_user_folders(), FEED), std::nullopt);
    const auto saved = save_stored_auth(find_user_folders(), FEED, "tok");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "APPDATA is unavailable");
    forget_stored_auth(find_user_folders());
}

TEST(Base64, MatchesTheStandardAlphabetAndRejectsAnythingElse) {
    // The last pair covers the two symbols outside letters and digits: the bits of FB FF split
    // into 62, 63 and 60, which are '+', '/' and '8'.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), bytes) << text;
    }
    // Wrong or missing padding, a foreign character, data after the padding and the URL alphabet
    // must all fail. "Zh==" has the right shape, but 'h' is 33, binary 100001, and its low four
    // bits belong to no byte; they must be zero, as in "Zg==".
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9v!A==", "Zg==Zg==", "-_8="}) {
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace tarv
