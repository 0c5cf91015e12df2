#include "overlay/service/credential_store.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/durable_file.hpp"
#include "common/utf8.hpp"
#include "overlay/service/credential_store_platform.hpp"
#include "overlay/service/wire.hpp"

namespace tarv {
namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A credentials file is a few hundred bytes; anything longer is not one.
constexpr std::size_t AUTH_FILE_LIMIT = 64 * 1024;

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    // A FIFO or a device would block the worker for ever, or never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(AUTH_FILE_LIMIT + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || static_cast<std::size_t>(in.gcount()) > AUTH_FILE_LIMIT) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed: 0xFF would otherwise widen
        // to 0xFFFFFFFF and overwrite its neighbours' bits.
        const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                       (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left. A lone 0x4D becomes n = 0x4D0000, whose top two groups of six
        // bits are 19 and 16, which gives "TQ==".
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += rest == 2 ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::array<int, 256> value{};
    value.fill(-1);
    for (std::size_t k = 0; k < ALPHABET.size(); ++k) value[std::uint8_t(ALPHABET[k])] = int(k);

    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t pad = 0;
        // Padding counts only at the end of the last group. Any other "=" is looked up in the
        // table, finds -1 and makes the whole text invalid.
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            if (k >= 4 - pad) {
                n <<= 6;
                continue;
            }
            const int v = value[std::uint8_t(text[i + k])];
            if (v < 0) return std::nullopt;
            n = (n << 6) | std::uint32_t(v);
        }
        // Bits below the last encoded byte must be zero in canonical text.
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
        out += char((n >> 16) & 0xFF);
        if (pad < 2) out += char((n >> 8) & 0xFF);
        if (pad < 1) out += char(n & 0xFF);
    }
    return out;
}

std::optional<std::filesystem::path> auth_file_path(const UserFolders& folders) {
    if (!folders.app_data) return std::nullopt;
    return *folders.app_data / "Korvex" / "overlay-auth.json";
}

std::optional<std::string> load_stored_token(const UserFolders& folders, std::string_view me_url) {
    const auto path = auth_file_path(folders);
    if (!path) return std::nullopt;
    const auto text = read_whole_file(*path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto stored = read_stored_auth(*text);
    if (!stored || stored->me_url != me_url) return std::nullopt;

    if (const auto sealed = base64_decode(stored->token)) {
        if (auto token = unprotect_token(folders, *sealed); token && is_valid_utf8(*token)) return token;
    }
    // Files written before protection, or by hand, hold the token as it is.
    return std::move(stored->token);
}

Status save_stored_auth(const UserFolders& folders, std::string_view me_url, std::string_view token) {
    const auto path = auth_file_path(folders);
    if (!path) return fail("APPDATA is unavailable");
    const auto parent = path->parent_path();
    if (auto made = credential_platform::create_folders(parent); !made) return made;
    auto sealed = protect_token(folders, token);
    if (!sealed) return fail(sealed.error());
    const StoredAuth record{base64_encode(*sealed), std::string(me_url)};
    return write_file_durably(*path, write_stored_auth(record), FileReaders::owner_only);
}

void forget_stored_auth(const UserFolders& folders) {
    const auto path = auth_file_path(folders);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
}

}  // namespace tarv
