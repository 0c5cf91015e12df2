// What Windows reads from the two program files before it runs them: the
// version resource as Explorer's Details tab finds it, the manifest as the
// loader's own parser takes it (a malformed one stops the program with a
// side-by-side error; a setting in the wrong namespace is silently ignored),
// and the icon at the sizes the shell asks for.

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarv {
namespace {

// The resource types by number: the RT_ names follow the UNICODE switch.
const LPCWSTR ICON_IMAGE = MAKEINTRESOURCEW(3);
const LPCWSTR ICON_GROUP = MAKEINTRESOURCEW(14);
const LPCWSTR MANIFEST = MAKEINTRESOURCEW(24);

struct Program {
    const char* linux_path;  // from CMake
    const wchar_t* file_name;
};

const Program PROGRAMS[] = {
    {TARV_OVERLAY_EXE, L"tarv-overlay-poc.exe"},
    {TARV_LAUNCHER_EXE, L"tarv-launcher.exe"},
};

std::wstring widen(std::string_view text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Wine's drive Z: is the root of the Linux file system.
std::wstring wine_path(std::string_view linux_path) {
    std::wstring path = L"Z:" + widen(linux_path);
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

// The project version's numbers, four of them as in the fixed file version.
std::array<std::uint16_t, 4> version_words(std::string_view version) {
    std::array<std::uint16_t, 4> words{};
    unsigned parts[4] = {};
    const int read =
        std::sscanf(std::string(version).c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
    EXPECT_GE(read, 2) << version;
    for (int i = 0; i < 4; ++i) words[i] = static_cast<std::uint16_t>(parts[i]);
    return words;
}

// A string of the version resource, from the block that its Translation
// entry names (the one Explorer reads); "(missing)" when there is none.
std::wstring version_string(const std::vector<std::byte>& info, const wchar_t* name) {
    struct LangCodePage {
        WORD language;
        WORD code_page;
    };
    LangCodePage* translation = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size) ||
        size < sizeof(LangCodePage))
        return L"(no Translation)";
    wchar_t query[128];
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->code_page, name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(info.data(), query, reinterpret_cast<void**>(&value), &size) || value == nullptr)
        return L"(missing)";
    return std::wstring(value, size > 0 ? size - 1 : 0);
}

struct ModuleFree {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

Module open_as_data(const std::wstring& path) {
    return Module(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
}

int count_languages(HMODULE module, LPCWSTR type, LPCWSTR name) {
    int count = 0;
    EnumResourceLanguagesW(
        module, type, name,
        [](HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR counter) -> BOOL {
            ++*reinterpret_cast<int*>(counter);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&count));
    return count;
}

TEST(ProgramFiles, CarryTheProjectVersionAndNames) {
    const auto words = version_words(TARV_PROJECT_VERSION);
    const DWORD high = (DWORD{words[0]} << 16) | words[1];
    const DWORD low = (DWORD{words[2]} << 16) | words[3];
    for (const auto& program : PROGRAMS) {
        SCOPED_TRACE(program.linux_path);
        const auto path = wine_path(program.linux_path);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_NE(size, 0u) << "no version resource (error " << GetLastError() << ")";
        std::vector<std::byte> info(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixed_size = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
        ASSERT_GE(fixed_size, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, high);
        EXPECT_EQ(fixed->dwFileVersionLS, low);
        EXPECT_EQ(fixed->dwProductVersionMS, high);
        EXPECT_EQ(fixed->dwProductVersionLS, low);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

        EXPECT_EQ(version_string(info, L"FileVersion"), widen(TARV_PROJECT_VERSION));
        EXPECT_EQ(version_string(info, L"ProductVersion"), widen(TARV_PROJECT_VERSION));
        EXPECT_EQ(version_string(info, L"ProductName"), widen(TARV_PRODUCT_NAME));
        EXPECT_EQ(version_string(info, L"CompanyName"), widen(TARV_COMPANY_NAME));
        EXPECT_EQ(version_string(info, L"OriginalFilename"), program.file_name);
        const auto description = version_string(info, L"FileDescription");
        EXPECT_FALSE(description.empty() || description.starts_with(L"(")) << "FileDescription: " << description;
    }
}

std::wstring actctx_setting(HANDLE context, const wchar_t* name_space, const wchar_t* name) {
    wchar_t value[64] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context, name_space, name, value, 64, &written))
        return L"(not set: error " + std::to_wstring(GetLastError()) + L")";
    return value;
}

TEST(ProgramFiles, HoldOneManifestThatTheLoaderAccepts) {
    static constexpr wchar_t SETTINGS_2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
    static constexpr wchar_t SETTINGS_2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
    // Windows 10 and 11 share this id.
    static constexpr GUID WINDOWS_10 = {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
    for (const auto& program : PROGRAMS) {
        SCOPED_TRACE(program.linux_path);
        const auto path = wine_path(program.linux_path);
        {
            const Module module = open_as_data(path);
            ASSERT_NE(module, nullptr) << "LoadLibraryExW failed with " << GetLastError();
            ASSERT_NE(FindResourceW(module.get(), MAKEINTRESOURCEW(1), MANIFEST), nullptr);
            // A second language of manifest 1 (a toolchain's default manifest,
            // say) leaves it to the user's language which one Windows takes.
            EXPECT_EQ(count_languages(module.get(), MANIFEST, MAKEINTRESOURCEW(1)), 1);
        }

        ACTCTXW request{};
        request.cbSize = sizeof(request);
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = path.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);
        const HANDLE context = CreateActCtxW(&request);
        ASSERT_NE(context, INVALID_HANDLE_VALUE) << "the manifest was refused: error " << GetLastError();

        ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level{};
        EXPECT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &run_level,
                                 sizeof(run_level), nullptr))
            << GetLastError();
        EXPECT_EQ(run_level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
        EXPECT_EQ(run_level.UiAccess, 0u);

        // Read in the layout of current Windows and Wine, where each element
        // ends in a 64-bit MaxVersionTested: a count, 4 bytes of padding, then
        // 32-byte elements (GUID, type). MinGW's header still has the older one.
        std::byte buffer[512] = {};
        bool windows_10 = false;
        if (QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, buffer, sizeof(buffer),
                         nullptr)) {
            DWORD count = 0;
            std::memcpy(&count, buffer, sizeof(count));
            for (DWORD i = 0; i < count && 8 + 32 * (i + 1) <= sizeof(buffer); ++i) {
                GUID id;
                DWORD type = 0;
                std::memcpy(&id, buffer + 8 + 32 * i, sizeof(id));
                std::memcpy(&type, buffer + 8 + 32 * i + 16, sizeof(type));
                windows_10 |= type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS && IsEqualGUID(id, WINDOWS_10);
            }
        } else {
            ADD_FAILURE() << "no compatibility information: error " << GetLastError();
        }
        EXPECT_TRUE(windows_10) << "Windows 10 and 11 are not named as supported systems";

        EXPECT_EQ(actctx_setting(context, SETTINGS_2016, L"dpiAwareness"), L"PerMonitorV2");
        EXPECT_EQ(actctx_setting(context, SETTINGS_2005, L"dpiAware"), L"true/pm");
        EXPECT_EQ(actctx_setting(context, SETTINGS_2016, L"longPathAware"), L"true");
        ReleaseActCtx(context);
    }
}

TEST(ProgramFiles, HaveAnIconAtTheSizesTheShellAsksFor) {
    for (const auto& program : PROGRAMS) {
        SCOPED_TRACE(program.linux_path);
        const Module module = open_as_data(wine_path(program.linux_path));
        ASSERT_NE(module, nullptr) << "LoadLibraryExW failed with " << GetLastError();
        const HRSRC group_info = FindResourceW(module.get(), MAKEINTRESOURCEW(1), ICON_GROUP);
        ASSERT_NE(group_info, nullptr) << "no icon group 1";
        const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(module.get(), group_info)));
        ASSERT_NE(group, nullptr);
        ASSERT_GE(SizeofResource(module.get(), group_info), 6u);
        // The group's header and 14-byte entries: width (0 for 256), height,
        // colours, reserved, planes, bit count, size, then the image's id.
        WORD count = 0;
        std::memcpy(&count, group + 4, 2);
        ASSERT_GE(SizeofResource(module.get(), group_info), 6u + 14u * count);

        // Small in lists, 32 on the desktop, 256 (a PNG) in Explorer's largest view.
        for (const int side : {16, 32, 256}) {
            SCOPED_TRACE(side);
            WORD id = 0;
            for (WORD i = 0; i < count; ++i) {
                const BYTE* entry = group + 6 + 14 * i;
                if (entry[0] == (side & 0xFF) && entry[1] == (side & 0xFF)) std::memcpy(&id, entry + 12, 2);
            }
            ASSERT_NE(id, 0) << "the group has no image of this size";
            const HRSRC image_info = FindResourceW(module.get(), MAKEINTRESOURCEW(id), ICON_IMAGE);
            ASSERT_NE(image_info, nullptr);
            auto* image = static_cast<BYTE*>(LockResource(LoadResource(module.get(), image_info)));
            const DWORD image_size = SizeofResource(module.get(), image_info);
            // As a bitmap the largest image alone would be 270 kB of each program.
            const bool png = image_size >= 8 && std::memcmp(image, "\x89PNG\r\n\x1a\n", 8) == 0;
            EXPECT_EQ(png, side == 256) << "the image of icon " << id << (png ? " is" : " is not") << " a PNG";
            const HICON icon = CreateIconFromResourceEx(image, image_size, TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
            ASSERT_NE(icon, nullptr) << "the image of icon " << id << " does not decode";
            ICONINFO parts{};
            ASSERT_TRUE(GetIconInfo(icon, &parts));
            BITMAP color{};
            ASSERT_NE(parts.hbmColor, nullptr);
            GetObjectW(parts.hbmColor, sizeof(color), &color);
            EXPECT_EQ(color.bmWidth, side);
            EXPECT_EQ(color.bmHeight, side);
            DeleteObject(parts.hbmColor);
            DeleteObject(parts.hbmMask);
            DestroyIcon(icon);
        }
    }
}

}  // namespace
}  // namespace tarv
