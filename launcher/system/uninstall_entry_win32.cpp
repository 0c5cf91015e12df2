/*
 * Brings the version and size in an existing registry entry up to date, but only when that entry
 * names the given folder. The key is opened, never created, and both folders are made absolute
 * before they are compared, so a mismatch returns before anything is written. The version is set
 * before the size, so an error at the size leaves the new version in place.
 */
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "launcher/system/native_string.hpp"
#include "launcher/system/uninstall_entry.hpp"

namespace tarv::launcher {
namespace {

// Closes the key on each way out of the caller. out() is meant for a single open: a second would
// overwrite the handle without closing it.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() {
        if (key_) RegCloseKey(key_);
    }
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

std::optional<std::wstring> read_string(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // The size is in bytes and may or may not count a terminator. "C:\Tarv" stored with one is 16
    // bytes: 9 units are allotted, 8 come back, and the trailing null is dropped below.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(got / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
}

// Absolute, without a trailing separator: the entry names the folder as the
// installer wrote it, the launcher as it was started.
std::wstring full_folder(const std::wstring& path) {
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = GetFullPathNameW(path.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
        if (got == 0) return path;
        // On success the length excludes the terminator; when the buffer is too small, the result
        // is the size needed including it. A 300-character path first gives 301, then 300, which
        // fits.
        if (got < out.size()) {
            out.resize(got);
            break;
        }
        out.resize(got);
    }
    while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
    return out;
}

bool same_folder(const std::wstring& a, const std::wstring& b) {
    // Ignores case without regard to the user's language.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// In whole KiB, as the installer counts, of the folder's own files: the
// staging folder comes and goes, and the entry is an estimate.
DWORD folder_files_kib(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    std::uint64_t bytes = 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // The size comes in two halves; a high part of 1 alone means 4 GiB.
            bytes += (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return static_cast<DWORD>(std::min<std::uint64_t>(bytes / 1024, MAXDWORD));
}

}  // namespace

Result<bool> update_uninstall_entry(const std::filesystem::path& install_dir, std::string_view version,
                                    std::string_view key_path) {
    const std::wstring subkey = path_from_utf8(key_path).wstring();
    RegistryKey key;
    const LSTATUS opened =
        RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.out());
    if (opened == ERROR_FILE_NOT_FOUND) return false;
    if (opened != ERROR_SUCCESS) return fail(fmt::format("open {}: {}", key_path, os_error_text(opened)));

    const auto location = read_string(key.get(), L"InstallLocation");
    const std::wstring folder = full_folder(install_dir.wstring());
    if (!location || location->empty() || !same_folder(full_folder(*location), folder)) return false;

    const std::wstring text = path_from_utf8(version).wstring();
    // The registry counts bytes including the terminator: "1.2.3" takes 12.
    const auto text_bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (const LSTATUS set = RegSetValueExW(key.get(), L"DisplayVersion", 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(text.c_str()), text_bytes);
        set != ERROR_SUCCESS) {
        return fail(fmt::format("set DisplayVersion: {}", os_error_text(set)));
    }
    const DWORD kib = folder_files_kib(folder);
    if (const LSTATUS set =
            RegSetValueExW(key.get(), L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kib), sizeof kib);
        set != ERROR_SUCCESS) {
        return fail(fmt::format("set EstimatedSize: {}", os_error_text(set)));
    }
    return true;
}

}  // namespace tarv::launcher
