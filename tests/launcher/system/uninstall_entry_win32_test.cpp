// The Apps & features entry follows an update only when it is the entry of
// this install folder: read back from the registry of the Wine prefix, under
// a key of the test's own.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "launcher/system/uninstall_entry.hpp"
#include "tests/support/files.hpp"

namespace tarv::launcher {
namespace {

// The process id keeps test runs going on at the same time out of each other's key.
const std::string KEY = "Software\\TarvTests\\UninstallEntry-" + std::to_string(GetCurrentProcessId());

// Widening character by character is enough because the key is plain ASCII.
std::wstring wide_key() { return std::wstring(KEY.begin(), KEY.end()); }

void delete_key() { RegDeleteTreeW(HKEY_CURRENT_USER, wide_key().c_str()); }

bool key_exists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide_key().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The entry as the installer writes it, with `location` as InstallLocation
// unless it is absent.
void write_entry(const std::optional<std::wstring>& location) {
    HKEY key = nullptr;
    // A failed assertion returns from this helper only, not from the test that called it.
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, wide_key().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const std::wstring version = L"1.0.0";
    // The registry counts a string's size in bytes with its terminator: "1.0.0" is 6 characters of
    // 2 bytes, so 12.
    RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                   static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
    // Differs from the 4 that the fixture's files add up to, so a 7 read back later means the
    // entry was not touched.
    const DWORD size = 7;
    RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), sizeof size);
    if (location) {
        RegSetValueExW(key, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(location->c_str()),
                       static_cast<DWORD>((location->size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

std::wstring display_version() {
    // Zeroed first, so a value that cannot be read comes back as an empty string.
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    RegGetValueW(HKEY_CURRENT_USER, wide_key().c_str(), L"DisplayVersion", RRF_RT_REG_SZ, nullptr, value, &size);
    return value;
}

DWORD estimated_size() {
    DWORD value = 0;
    DWORD size = sizeof value;
    RegGetValueW(HKEY_CURRENT_USER, wide_key().c_str(), L"EstimatedSize", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
}

class UninstallEntry : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what a run that ended before its TearDown may have left under the same process
        // id.
        delete_key();
        folder_ = scratch_.path() / L"Tarv Overlay";
        // This and the launcher make 5000 bytes, which is 4 whole KiB. Counting the download under
        // .update as well would give 883.
        ASSERT_TRUE(test::write_file(folder_ / L"tarv-overlay-poc.exe", std::string(3000, 'x')));
        ASSERT_TRUE(test::write_file(folder_ / L"tarv-launcher.exe", std::string(2000, 'x')));
        // Not the folder's own files.
        ASSERT_TRUE(test::write_file(folder_ / L".update" / L"big.download", std::string(900000, 'x')));
    }
    void TearDown() override { delete_key(); }

    test::ScratchDir scratch_;
    std::filesystem::path folder_;
};

TEST_F(UninstallEntry, ThisFoldersEntryTakesTheVersionAndSizeHoweverTheFolderIsSpelled) {
    // Upper case and a trailing backslash still name the same folder on Windows, so a plain string
    // comparison would miss this entry.
    std::wstring spelled = folder_.wstring();
    for (auto& c : spelled) c = static_cast<wchar_t>(towupper(c));
    write_entry(spelled + L"\\");

    auto updated = update_uninstall_entry(folder_, "1.2.0-rc.1", KEY);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_TRUE(*updated);
    EXPECT_EQ(display_version(), L"1.2.0-rc.1");
    EXPECT_EQ(estimated_size(), 4u);  // 5000 bytes, in whole KiB
}

TEST_F(UninstallEntry, NoEntryForThisFolderIsLeftAsItIs) {
    struct Case {
        const char* name;
        bool entry;
        std::optional<std::wstring> location;
    };
    // Begins with the install folder's whole path, so a comparison by prefix would wrongly take it
    // for this folder.
    const std::wstring elsewhere = (scratch_.path() / L"Tarv Overlay 2").wstring();
    for (const auto& c : {Case{"no entry", false, std::nullopt}, Case{"another folder", true, elsewhere},
                          Case{"no InstallLocation", true, std::nullopt}, Case{"empty InstallLocation", true, L""}}) {
        SCOPED_TRACE(c.name);
        // Creating a key that exists just opens it, so without this the case with no
        // InstallLocation would inherit the previous case's value.
        delete_key();
        if (c.entry) write_entry(c.location);

        auto updated = update_uninstall_entry(folder_, "2.0.0", KEY);
        // An entry that is not this folder's is no error: the call succeeds and its value, false,
        // says nothing was updated.
        ASSERT_TRUE(updated) << updated.error();
        EXPECT_FALSE(*updated);
        // With no entry to begin with, this also checks that the update does not create one.
        EXPECT_EQ(key_exists(), c.entry);
        if (c.entry) {
            EXPECT_EQ(display_version(), L"1.0.0");
            EXPECT_EQ(estimated_size(), 7u);
        }
    }
}

}  // namespace
}  // namespace tarv::launcher
