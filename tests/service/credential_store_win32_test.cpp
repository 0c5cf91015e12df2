// The credential store on Windows: DPAPI under a roaming folder whose name is
// not ASCII.

#include <gtest/gtest.h>

#include <windows.h>
#include <dpapi.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "overlay/service/credential_store.hpp"
#include "overlay/service/wire.hpp"
#include "tests/service/test_env.hpp"

namespace tarv {
namespace {

namespace fs = std::filesystem;
constexpr const char* FEED = "https://overlay.test/api/overlay/me";

// DPAPI itself, apart from the store's code: proves the file holds a blob
// that this user account, and nothing else, opens.
std::optional<std::string> dpapi_unprotect(const std::string& sealed) {
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::nullopt;
    }
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

// Closed again at once: Windows does not delete a file that is still open.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// APPDATA set through the wide API, since the C runtime's copy of the
// environment goes through the ANSI code page; the old value comes back after.
class WideAppData {
public:
    explicit WideAppData(const fs::path& folder) {
        wchar_t buf[32768];
        const DWORD len = GetEnvironmentVariableW(L"APPDATA", buf, 32768);
        if (len > 0 && len < 32768) old_ = std::wstring(buf, len);
        SetEnvironmentVariableW(L"APPDATA", folder.c_str());
    }
    WideAppData(const WideAppData&) = delete;
    WideAppData& operator=(const WideAppData&) = delete;
    ~WideAppData() { SetEnvironmentVariableW(L"APPDATA", old_ ? old_->c_str() : nullptr); }

private:
    std::optional<std::wstring> old_;
};

// An empty APPDATA is set but names no folder: nothing is stored, rather
// than a token in the current folder.
TEST(CredentialStoreWin32, EmptyAppDataStoresNothing) {
    test::ScratchDir dir;
    const WideAppData variable(fs::path{});
    const auto cwd = fs::current_path();
    fs::current_path(dir.path());
    const auto saved = save_stored_auth(find_user_folders(), FEED, "tok");
    fs::current_path(cwd);
    EXPECT_EQ(auth_file_path(find_user_folders()), std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "APPDATA is unavailable");
    EXPECT_FALSE(fs::exists(dir.path() / L"Korvex"));
}

TEST(CredentialStoreWin32, TokenSealedWithDpapiUnderAWideAppDataFolder) {
    test::ScratchDir dir;
    const fs::path appdata = dir.path() / L"Roaming \u00dcs\u00e9r \U0001F996";
    const WideAppData variable(appdata);
    const std::string token = "tok-\u00e9\u00df-secret-0123456789";
    const fs::path file = appdata / L"Korvex" / L"overlay-auth.json";

    ASSERT_EQ(auth_file_path(find_user_folders()), file);
    const auto saved = save_stored_auth(find_user_folders(), FEED, token);
    ASSERT_TRUE(saved) << saved.error();
    const std::string text = slurp(file);
    EXPECT_EQ(text.find("secret-0123456789"), std::string::npos) << text;

    const auto record = read_stored_auth(text);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->me_url, FEED);
    const auto sealed = base64_decode(record->token);
    ASSERT_TRUE(sealed) << record->token;
    EXPECT_EQ(dpapi_unprotect(*sealed), token);
    EXPECT_EQ(load_stored_token(find_user_folders(), FEED), token);

    forget_stored_auth(find_user_folders());
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace tarv
