#include <windows.h>
#include <dpapi.h>

#include <string>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "overlay/service/credential_store.hpp"
#include "overlay/service/credential_store_platform.hpp"

namespace tarv {
namespace fs = std::filesystem;

namespace {

// The blob borrows the view's memory, so those bytes must outlive the DPAPI call. The const_cast
// only satisfies the field type; the input blob is read, not written.
DATA_BLOB blob_of(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// DPAPI allocates its output and leaves LocalFree to the caller. The bytes are copied out before
// the wipe, and `blob.pbData` dangles afterwards, so a blob can be taken only once.
std::string take_blob(DATA_BLOB& blob) {
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

}  // namespace

namespace credential_platform {

Status create_folders(const fs::path& folder) {
    fs::path so_far;
    for (const auto& part : folder) {
        so_far /= part;
        if (!so_far.has_relative_path() || part == so_far.root_directory()) continue;  // "C:" or "\"
        if (CreateDirectoryW(so_far.c_str(), nullptr) == 0) {
            const DWORD code = GetLastError();
            if (code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED) {
                const DWORD attrs = GetFileAttributesW(so_far.c_str());
                if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
            }
            return fail(fmt::format("create {}: {}", display_path(so_far), os_error_text(static_cast<int>(code))));
        }
    }
    return {};
}

}  // namespace credential_platform

Result<std::string> protect_token(const UserFolders&, std::string_view token) {
    DATA_BLOB in = blob_of(token);
    DATA_BLOB out{};
    if (CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out) == 0) {
        return fail(last_os_error());
    }
    return take_blob(out);
}

std::optional<std::string> unprotect_token(const UserFolders&, std::string_view sealed) {
    DATA_BLOB in = blob_of(sealed);
    DATA_BLOB out{};
    if (CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out) == 0) {
        return std::nullopt;
    }
    return take_blob(out);
}

}  // namespace tarv
