#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/durable_file.hpp"
#include "common/file_io_posix.hpp"
#include "common/os_error.hpp"
#include "overlay/service/credential_store.hpp"
#include "overlay/service/credential_store_platform.hpp"

namespace tarv {
namespace fs = std::filesystem;

namespace {

// The same folder means the same file system, which rename() and link() both need. For
// overlay-auth.json and process 4211 the name is ".overlay-auth.json.4211.tmp"; the process id
// keeps concurrent processes apart.
fs::path temp_beside(const fs::path& path) {
    return path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), ::getpid());
}

// ---- The per-user key ------------------------------------------------------

constexpr std::size_t KEY_BYTES = crypto_secretbox_KEYBYTES;

// Holds key bytes that are unset until read_key or obtain_key fills them. Copying is disabled so
// that no second copy escapes the wipe in the destructor.
struct Key {
    unsigned char bytes[KEY_BYTES];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

// The static makes sodium_init run once, and later calls reuse its result. It returns 1 when the
// library was already initialised, so only negative values are errors.
Status sodium_ready() {
    static const int rc = sodium_init();
    if (rc < 0) return fail("the crypto library could not start");
    return {};
}

// "{local data}/Korvex/keys".
std::optional<fs::path> key_folder(const UserFolders& folders) {
    if (!folders.local_data) return std::nullopt;
    return *folders.local_data / "Korvex" / "keys";
}

// The key folder must be ours alone: a folder that others may enter or change
// would let them read or swap the key.
Status prepare_key_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return fail(fmt::format("create {}: {}", folder.parent_path().string(), os_error_text(ec.value())));
    // An existing folder is accepted here because the checks below decide whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(fmt::format("create {}: {}", folder.string(), last_os_error()));
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails the S_ISDIR
    // test.
    if (::lstat(folder.c_str(), &st) != 0) return fail(fmt::format("{}: {}", folder.string(), last_os_error()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return fail(fmt::format("{} is not a folder of this user", folder.string()));
    }
    // A folder with mode 0755 gives 0755 & 077 = 055 and is narrowed to 0700; one that is already
    // 0700 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return fail(fmt::format("{}: {}", folder.string(), last_os_error()));
    }
    return {};
}

// Missing is kept apart from failed because only a missing key may lead to a new one. An
// unreadable or rejected key file stays as it is.
enum class KeyRead { ok, missing, failed };

KeyRead read_key(const fs::path& file, Key& key, std::string& error) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT) return KeyRead::missing;
        error = fmt::format("{}: {}", file.string(), last_os_error());
        return KeyRead::failed;
    }
    struct stat st {};
    // Checking the open descriptor rather than the path ensures that the file examined is the one
    // read below.
    if (::fstat(fd.get(), &st) != 0) {
        error = fmt::format("{}: {}", file.string(), last_os_error());
        return KeyRead::failed;
    }
    // A key that others could read protects nothing.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
        st.st_size != static_cast<off_t>(KEY_BYTES)) {
        error = fmt::format("{} is not a private key file of this user", file.string());
        return KeyRead::failed;
    }
    std::size_t got = 0;
    // read() may return fewer bytes than asked or be interrupted by a signal, so it repeats until
    // the key is full. Zero means the file ended early.
    while (got < KEY_BYTES) {
        const ssize_t n = ::read(fd.get(), key.bytes + got, KEY_BYTES - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = fmt::format("{}: short read", file.string());
            return KeyRead::failed;
        }
        got += static_cast<std::size_t>(n);
    }
    return KeyRead::ok;
}

// The existing key, or a new random one when `create` is set and none exists.
Status obtain_key(const UserFolders& folders, Key& key, bool create) {
    if (auto ready = sodium_ready(); !ready) return ready;
    const auto folder = key_folder(folders);
    if (!folder) return fail("no folder for the token key (HOME is not set)");
    const fs::path file = *folder / "overlay-token.key";
    std::string error;
    switch (read_key(file, key, error)) {
        case KeyRead::ok: return {};
        case KeyRead::failed: return fail(error);
        case KeyRead::missing: break;
    }
    if (!create) return fail("no token key");
    if (auto ready = prepare_key_folder(*folder); !ready) return ready;

    randombytes_buf(key.bytes, KEY_BYTES);
    const fs::path temp = temp_beside(file);
    const std::string_view bytes(reinterpret_cast<const char*>(key.bytes), KEY_BYTES);
    if (auto written = write_new_file_synced(temp, bytes, FileReaders::owner_only); !written) {
        ::unlink(temp.c_str());
        return written;
    }
    // link() never replaces: when another process made its key first, use that.
    const int linked = ::link(temp.c_str(), file.c_str());
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked == 0) return {};
    if (link_errno != EEXIST) return fail(fmt::format("create {}: {}", file.string(), os_error_text(link_errno)));
    return read_key(file, key, error) == KeyRead::ok ? Status{} : fail(error);
}

}  // namespace

namespace credential_platform {

Status create_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("create {}: {}", folder.string(), os_error_text(ec.value())));
    return {};
}

}  // namespace credential_platform

// Layout: nonce, then the secretbox (tag and ciphertext).
Result<std::string> protect_token(const UserFolders& folders, std::string_view token) {
    Key key;
    if (auto got = obtain_key(folders, key, true); !got) return fail(fmt::format("token key: {}", got.error()));
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(token.data()),
                          token.size(), out, key.bytes);
    return sealed;
}

std::optional<std::string> unprotect_token(const UserFolders& folders, std::string_view sealed) {
    constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (sealed.size() < overhead) return std::nullopt;
    Key key;
    if (!obtain_key(folders, key, false)) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string token(sealed.size() - overhead, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(token.data()), in + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, in, key.bytes) != 0) {
        return std::nullopt;
    }
    return token;
}

}  // namespace tarv
