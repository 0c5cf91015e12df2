#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dev_release_key.hpp"
#include "minisign_signer.hpp"
#include "release_host.hpp"
#include "routes.hpp"

namespace devservice {
namespace {

// Bounds, so even an endless or stalled answer ends by itself. The endless
// body is well past the launcher's 150 MiB artifact limit.
constexpr std::size_t ENDLESS_BYTES = 512u * 1024 * 1024;
constexpr int MAX_STALL_MS = 120'000;
// Bodies go out in pieces of this size, straight from the shared bytes.
constexpr std::size_t PIECE = 1u << 20;

const std::string RELEASES = API_PREFIX + "/releases";

// Lowercase hex of the SHA-256 digest, two characters per byte: 32 bytes become 64 characters,
// with 0x0a written as "0a". An EVP failure gives an empty text.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
    return hex;
}

// Nullopt means the file could not be opened or read; an empty file is a valid result. Binary mode
// keeps the bytes exact, which digests and signatures depend on.
std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

bool is_decimal(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// UTC with whole seconds: 20 characters and the NUL, which fit the buffer. gmtime_r fills the
// local tm instead of storage shared between threads.
std::string utc_text(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// A key that no launcher trusts, made once per run.
const MinisignSecretKey& unknown_key() {
    // A function-local static is initialised once even when threads race here, so every signature
    // from this key carries the same key number.
    static const MinisignSecretKey key = [] {
        MinisignSecretKey k;
        if (sodium_init() >= 0) {
            unsigned char pk[crypto_sign_PUBLICKEYBYTES];
            crypto_sign_keypair(pk, k.secret_key);
            randombytes_buf(k.key_id, sizeof k.key_id);
        }
        return k;
    }();
    return key;
}

// The manifest for the settings, or what is wrong with them.
std::string manifest_for(const ReleaseSettings& s, std::string& error) {
    nlohmann::ordered_json m;
    m["schema"] = 1;
    m["version"] = s.version;
    m["artifact_url"] = s.artifact_url.empty() ? fmt::format("files/tarv-overlay-{}", s.version) : s.artifact_url;
    if (s.sha256 == "computed") {
        m["sha256"] = sha256_hex(s.artifact);
    } else if (s.sha256 == "wrong") {
        m["sha256"] = sha256_hex(s.artifact + "x");
    } else {
        m["sha256"] = s.sha256;
    }
    if (s.platform != "absent") m["platform"] = s.platform;
    if (!s.notes.empty()) m["notes"] = s.notes;
    if (s.channel != "absent") m["channel"] = s.channel;
    if (s.expires == "future" || s.expires == "expired") {
        const auto at = std::chrono::system_clock::now() +
                        (s.expires == "future" ? std::chrono::hours(24 * 7) : -std::chrono::hours(24));
        m["expires"] = utc_text(at);
    } else if (s.expires != "absent") {
        m["expires"] = s.expires;
    }
    std::string text = m.dump(2);
    // The size goes in as text so any decimal number, however large, is
    // written as given.
    std::string size;
    if (s.size == "computed") {
        size = std::to_string(s.artifact.size());
    } else if (s.size == "wrong") {
        size = std::to_string(s.artifact.size() + 1);
    } else if (s.size == "null" || is_decimal(s.size)) {
        size = s.size;
    } else if (s.size != "absent") {
        error = "size must be computed, wrong, absent, null or a number";
        return {};
    }
    if (!size.empty()) text.insert(text.size() - 2, fmt::format(",\n  \"size\": {}", size));
    return text;
}

// The ".minisig" text for the manifest, empty when it is to be absent.
std::string signature_for(const ReleaseSettings& s, const std::string& manifest, std::string& error) {
    // Returns before the key is looked at, so a bad key name or an unreadable key file is no error
    // when the signature is absent.
    if (s.signature == "absent") return {};
    if (s.signature != "valid" && s.signature != "wrong") {
        error = "signature must be valid, wrong or absent";
        return {};
    }
    if (s.key != "primary" && s.key != "backup" && s.key != "unknown") {
        error = "key must be primary, backup or unknown";
        return {};
    }
    // One trailing space gives a well-formed signature over bytes that differ from the served
    // manifest, so parsing succeeds and verification fails.
    const std::string signed_bytes = s.signature == "wrong" ? manifest + " " : manifest;
    // A key file takes precedence over the key name: with a file given, "unknown" and "backup" are
    // accepted but do not change what signs.
    if (s.secret_key_file.empty() && s.key == "unknown") {
        return minisign_sign(unknown_key(), signed_bytes, "tarv release manifest");
    }
    std::string text(s.key == "backup" ? DEV_RELEASE_BACKUP_SECRET_KEY : DEV_RELEASE_SECRET_KEY);
    if (!s.secret_key_file.empty()) {
        auto read = read_whole_file(s.secret_key_file);
        if (!read) {
            error = fmt::format("cannot read the secret key {}", s.secret_key_file);
            return {};
        }
        text = std::move(*read);
    }
    // Built-in and file keys take the same path, so both must be unencrypted and have a line
    // before the base64 one.
    auto key = parse_minisign_secret_key(text);
    if (!key) {
        error = fmt::format("release secret key: {}", key.error());
        return {};
    }
    return minisign_sign(*key, signed_bytes, "tarv release manifest");
}

// The start of a "Range: bytes=N-" request, the one form a client resuming a
// download sends; absent for no Range or any other form (served whole).
std::optional<std::size_t> range_start(const httplib::Request& req) {
    const std::string range = req.get_header_value("Range");
    constexpr std::string_view prefix = "bytes=";
    if (!range.starts_with(prefix) || !range.ends_with('-')) return std::nullopt;
    std::size_t from = 0;
    const char* first = range.data() + prefix.size();
    const char* last = range.data() + range.size() - 1;
    const auto [end, ec] = std::from_chars(first, last, from);
    if (ec != std::errc() || end != last || first == last) return std::nullopt;
    return from;
}

// Serves `bytes` with its length; with a stall, the first half goes out, then
// nothing for `stall_ms`, then the rest. A Range request gets the rest from
// its start (206; httplib cuts the provider's bytes to the range and writes
// Content-Range, but keeps a status it is given, so it must be 206 here), or
// 416 when it starts at or past the end.
// The status of an answer of `size` bytes to `req`; false when that is 416
// and the answer is complete.
bool range_status(const httplib::Request& req, httplib::Response& res, std::size_t size) {
    const auto from = range_start(req);
    if (from && *from >= size) {
        res.status = 416;
        res.set_header("Content-Range", fmt::format("bytes */{}", size));
        return false;
    }
    res.status = from ? 206 : 200;
    return true;
}

void serve(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const std::string> bytes,
           const char* type, int stall_ms = 0) {
    if (!range_status(req, res, bytes->size())) return;
    if (bytes->empty()) {
        // A content provider of length 0 never completes the response.
        res.status = 200;
        res.set_content("", type);
        return;
    }
    const std::size_t half = stall_ms > 0 ? bytes->size() / 2 : bytes->size();
    auto paused = std::make_shared<bool>(stall_ms <= 0);
    res.set_content_provider(
        bytes->size(), type,
        [bytes, half, paused, stall_ms](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset >= half && !*paused) {
                *paused = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
            }
            const std::size_t end = offset < half ? half : bytes->size();
            const std::size_t n = std::min({length, end - offset, PIECE});
            return sink.write(bytes->data() + offset, n);
        });
}

// The real bytes, `piece` of them every `ms`: a host that keeps a transfer
// alive without ever finishing it in reasonable time. Ends when the client
// hangs up.
void serve_drip(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const std::string> bytes, int ms,
                std::size_t piece) {
    if (!range_status(req, res, bytes->size())) return;
    res.set_content_provider(bytes->size(), "application/octet-stream",
                             [bytes, ms, piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                                 const std::size_t n = std::min({length, bytes->size() - offset, piece});
                                 return sink.write(bytes->data() + offset, n);
                             });
}

// The file's length announced, then the connection closed once the first
// half of the file went out (at once for a Range from the second half on):
// a download cut off in the middle.
void serve_cut(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const std::string> bytes) {
    if (!range_status(req, res, bytes->size())) return;
    const std::size_t half = bytes->size() / 2;
    res.set_content_provider(bytes->size(), "application/octet-stream",
                             [bytes, half](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset >= half) return false;
                                 return sink.write(bytes->data() + offset, std::min({length, half - offset, PIECE}));
                             });
}

// The whole file with 200 whatever the request's Range, as a host that does
// not know Range answers: sent without a length, so httplib cannot cut it.
void serve_ignoring_range(httplib::Response& res, std::shared_ptr<const std::string> bytes) {
    res.status = 200;
    res.set_chunked_content_provider("application/octet-stream", [bytes](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= bytes->size()) {
            sink.done();
            return true;
        }
        return sink.write(bytes->data() + offset, std::min(bytes->size() - offset, PIECE));
    });
}

void serve_endless(httplib::Response& res) {
    static const std::string piece(PIECE, 'x');
    res.status = 200;
    // Chunked transfer announces no length, so the client has to stop by its own limit. If it does
    // not, the body ends after 512 pieces of 1 MiB.
    res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= ENDLESS_BYTES) {
            sink.done();
            return true;
        }
        return sink.write(piece.data(), piece.size());
    });
}

// Holds the generated release and the pending faults behind one mutex. The three bodies are never
// altered, only replaced together, and the getters copy just a pointer, so no lock is held while a
// body is sent. A client may still fetch the manifest before a change and the signature after it.
// Faults are separate from the settings and survive a configure.
class ReleaseHost {
public:
    explicit ReleaseHost(ReleaseSettings settings) {
        std::string error;
        (void)configure(std::move(settings), error);
    }

    // Builds everything first and takes the lock only to swap it in, so hashing and signing block
    // no reader and a failure leaves the earlier release in place. `error` must be empty on entry,
    // because its content is what decides failure.
    bool configure(ReleaseSettings settings, std::string& error) {
        std::string manifest = manifest_for(settings, error);
        if (!error.empty()) return false;
        std::string signature = signature_for(settings, manifest, error);
        if (!error.empty()) return false;
        // Copied before `settings` is moved from below. settings_ keeps the bytes too, since a
        // later change starts from settings() and hashes the artifact again.
        auto artifact = std::make_shared<const std::string>(settings.artifact);
        std::lock_guard lock(mutex_);
        settings_ = std::move(settings);
        artifact_ = std::move(artifact);
        manifest_ = std::make_shared<const std::string>(std::move(manifest));
        signature_ = std::make_shared<const std::string>(std::move(signature));
        return true;
    }

    ReleaseSettings settings() const {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    std::shared_ptr<const std::string> artifact() const {
        std::lock_guard lock(mutex_);
        return artifact_;
    }
    std::shared_ptr<const std::string> manifest() const {
        std::lock_guard lock(mutex_);
        return manifest_;
    }
    std::shared_ptr<const std::string> signature() const {
        std::lock_guard lock(mutex_);
        return signature_;
    }

    // Nullopt clears the route. FaultTable does no locking itself, so both fault methods take
    // mutex_ around it.
    void set_fault(const std::string& route, std::optional<Fault> fault) {
        std::lock_guard lock(mutex_);
        faults_.set(route, std::move(fault));
    }

    std::optional<Fault> take_fault(const std::string& route) {
        std::lock_guard lock(mutex_);
        return faults_.take(route);
    }

private:
    mutable std::mutex mutex_;
    ReleaseSettings settings_;
    std::shared_ptr<const std::string> artifact_;
    std::shared_ptr<const std::string> manifest_;
    std::shared_ptr<const std::string> signature_;
    FaultTable faults_;
};

// The route's pending fault, answered; false when there is none.
bool answer_release_fault(ReleaseHost& host, const std::string& route, const std::shared_ptr<const std::string>& bytes,
                          const httplib::Request& req, httplib::Response& res) {
    const auto fault = host.take_fault(route);
    if (!fault) return false;
    if (fault->mode == "endless") {
        serve_endless(res);
    } else if (fault->mode == "drip") {
        serve_drip(req, res, bytes, std::clamp(fault->ms, 1, 5'000),
                   static_cast<std::size_t>(std::clamp<std::uint64_t>(fault->bytes.value_or(1), 1, PIECE)));
    } else if (fault->mode == "stall") {
        serve(req, res, bytes, "application/octet-stream", std::clamp(fault->ms, 1, MAX_STALL_MS));
    } else if (fault->mode == "damage") {
        // One byte in the middle changed, the length kept.
        auto damaged = std::make_shared<std::string>(*bytes);
        if (!damaged->empty()) (*damaged)[damaged->size() / 2] ^= 0x55;
        serve(req, res, std::move(damaged), "application/octet-stream");
    } else if (fault->mode == "cut") {
        serve_cut(req, res, bytes);
    } else if (fault->mode == "ignore-range") {
        serve_ignoring_range(res, bytes);
    } else if (fault->mode == "truncate") {
        serve(req, res, std::make_shared<const std::string>(bytes->substr(0, bytes->size() / 2)),
              "application/octet-stream");
    } else if (!answer_with_fault(*fault, req, res)) {
        return false;
    }
    return true;
}

}  // namespace

// Stores one option, then builds the manifest and signature from all settings so far and discards
// them, just to report bad values at once. The check therefore covers earlier options as well, and
// a value it rejects stays in `settings`.
std::string apply_release_option(ReleaseSettings& settings, std::string_view name, std::string_view value) {
    if (name == "--release-file") {
        auto bytes = read_whole_file(std::string(value));
        if (!bytes) return fmt::format("cannot read {}", value);
        settings.artifact = std::move(*bytes);
    } else if (name == "--release-version") {
        settings.version = value;
    } else if (name == "--release-size") {
        settings.size = value;
    } else if (name == "--release-sha256") {
        settings.sha256 = value;
    } else if (name == "--release-artifact-url") {
        settings.artifact_url = value;
    } else if (name == "--release-signature") {
        settings.signature = value;
    } else if (name == "--release-secret-key") {
        settings.secret_key_file = value;
    } else if (name == "--release-key") {
        settings.key = value;
    } else if (name == "--release-platform") {
        settings.platform = value;
    } else if (name == "--release-channel") {
        settings.channel = value;
    } else if (name == "--release-expires") {
        settings.expires = value;
    } else if (name == "--release-dir") {
        std::error_code ec;
        if (!std::filesystem::is_directory(std::string(value), ec)) return fmt::format("{} is not a folder", value);
        settings.dir = value;
    } else {
        return fmt::format("unknown argument {}", name);
    }
    std::string error;
    const std::string manifest = manifest_for(settings, error);
    if (error.empty()) (void)signature_for(settings, manifest, error);
    return error;
}

namespace {

// The file of the release folder that `relative` names: refused when it is
// absolute, has an empty, "." or ".." part or a backslash, or leads out of
// the folder through a link, or is not a regular file.
std::optional<std::filesystem::path> file_in(const std::filesystem::path& root, std::string_view relative) {
    // A leading slash has to be refused because joining an absolute path to `base` below would
    // drop `base` altogether.
    if (relative.empty() || relative.front() == '/' || relative.find('\\') != std::string_view::npos ||
        relative.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // Walks the parts between slashes: "files/../x" is refused at "..", and "a//b" or "files/" at
    // an empty part.
    std::size_t start = 0;
    for (;;) {
        const auto end = relative.find('/', start);
        const auto part = relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::error_code ec;
    // Both paths are resolved through links before they are compared. canonical also fails for a
    // path that does not exist, which ends as nullopt.
    const auto base = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    const auto file = std::filesystem::canonical(base / std::string(relative), ec);
    if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    // Compared part by part, not as text: with base /srv/rel, the file /srv/rel2/x differs at
    // "rel2" although its text begins with the base. Only when all of `base` has matched does the
    // file lie under it.
    const auto [mismatch, rest] = std::ranges::mismatch(base, file);
    if (mismatch != base.end()) return std::nullopt;
    return file;
}

// Which fault route a file of a release folder answers to.
std::string fault_route(std::string_view relative) {
    // Any manifest of the folder, not only stable.json: a fault meant for the
    // artifact must not be spent on another channel's manifest.
    if (relative.ends_with(".json")) return "manifest";
    if (relative.ends_with(".json.minisig")) return "signature";
    if (relative.find("/patches/") != std::string_view::npos) return "patch";
    if (relative.ends_with(".zst")) return "compressed";
    return "artifact";
}

// How long a cache may keep a file of the release folder, by its name, as a
// CDN in front of the folder is told to. Manifests and their signatures are
// replaced in place at every release, re-sign and rollout change, so caches
// keep them a minute; a file in a version folder is never rewritten. Anything
// else (the generated host's artifact, which a test republishes under the
// same name) gets the short lifetime too.
constexpr const char* SHORT_LIVED = "public, max-age=60";
constexpr const char* IMMUTABLE = "public, max-age=31536000, immutable";

bool names_a_version(std::string_view folder) {
    return !folder.empty() && folder.front() >= '0' && folder.front() <= '9' &&
           folder.find('.') != std::string_view::npos && std::ranges::all_of(folder, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                      c == '-' || c == '+';
           });
}

const char* cache_lifetime(std::string_view relative) {
    if (relative.ends_with(".json") || relative.ends_with(".minisig")) return SHORT_LIVED;
    for (auto end = relative.find('/'); end != std::string_view::npos; end = relative.find('/')) {
        if (names_a_version(relative.substr(0, end))) return IMMUTABLE;
        relative.remove_prefix(end + 1);
    }
    return SHORT_LIVED;
}

// Serves a release file with its cache lifetime; errors carry none, so no
// cache keeps a 404 or a 416 for long.
void serve_release_file(const httplib::Request& req, httplib::Response& res, std::string_view relative,
                        std::shared_ptr<const std::string> bytes, const char* type) {
    serve(req, res, std::move(bytes), type);
    if (res.status == 200 || res.status == 206) res.set_header("Cache-Control", cache_lifetime(relative));
}

// Each platform's releases live in a folder of its own.
constexpr std::string_view PLATFORM_FOLDERS[] = {"windows-x86_64/", "linux-x86_64/"};
// Launchers from before the folders ask at the top for what is now the
// Windows folder's: a path outside every platform folder is looked up there
// when the top has no such file.
constexpr std::string_view OLD_PATH_FOLDER = "windows-x86_64/";

void add_release_dir_routes(httplib::Server& server, const std::shared_ptr<ReleaseHost>& host,
                            const std::filesystem::path& root) {
    server.Get(RELEASES + "/(.+)", [host, root](const httplib::Request& req, httplib::Response& res) {
        const std::string relative = req.matches[1];
        auto file = file_in(root, relative);
        const bool in_platform_folder = std::ranges::any_of(
            PLATFORM_FOLDERS, [&](std::string_view folder) { return relative.starts_with(folder); });
        if (!file && !in_platform_folder) file = file_in(root, std::string(OLD_PATH_FOLDER) + relative);
        auto bytes = file ? read_whole_file(file->string()) : std::nullopt;
        if (!bytes) {
            res.status = 404;
            return;
        }
        const auto shared = std::make_shared<const std::string>(std::move(*bytes));
        if (answer_release_fault(*host, fault_route(relative), shared, req, res)) return;
        serve_release_file(req, res, relative, shared,
                           relative.ends_with(".json") ? "application/json" : "application/octet-stream");
    });
}

void add_generated_release_routes(httplib::Server& server, const std::shared_ptr<ReleaseHost>& host) {
    // At the old path and in either platform's folder alike.
    const std::string folder = "(?:(?:windows|linux)-x86_64/)?";
    server.Get(RELEASES + "/" + folder + "stable\\.json", [host](const httplib::Request& req, httplib::Response& res) {
        const auto manifest = host->manifest();
        if (answer_release_fault(*host, "manifest", manifest, req, res)) return;
        serve_release_file(req, res, "stable.json", manifest, "application/json");
    });

    server.Get(RELEASES + "/" + folder + "stable\\.json\\.minisig",
               [host](const httplib::Request& req, httplib::Response& res) {
                   const auto signature = host->signature();
                   if (answer_release_fault(*host, "signature", signature, req, res)) return;
                   if (signature->empty()) {
                       res.status = 404;
                       return;
                   }
                   serve_release_file(req, res, "stable.json.minisig", signature, "text/plain");
               });

    server.Get(RELEASES + "/" + folder + "files/.+", [host](const httplib::Request& req, httplib::Response& res) {
        const auto artifact = host->artifact();
        if (answer_release_fault(*host, "artifact", artifact, req, res)) return;
        serve_release_file(req, res, "files/artifact", artifact, "application/octet-stream");
    });
}

void add_release_control_routes(httplib::Server& server, const std::shared_ptr<ReleaseHost>& host) {
    // ?file=PATH&version=V&size=S&sha256=D&artifact_url=U; without `file` a
    // non-empty body becomes the artifact. What is not given stays.
    server.Post("/control/release", [host](const httplib::Request& req, httplib::Response& res) {
        ReleaseSettings next = host->settings();
        if (req.has_param("file")) {
            auto bytes = read_whole_file(req.get_param_value("file"));
            if (!bytes) return bad_request(res, "cannot read the file");
            next.artifact = std::move(*bytes);
        } else if (!req.body.empty()) {
            next.artifact = req.body;
        }
        if (req.has_param("version")) next.version = req.get_param_value("version");
        if (req.has_param("signature")) next.signature = req.get_param_value("signature");
        if (req.has_param("size")) next.size = req.get_param_value("size");
        if (req.has_param("sha256")) next.sha256 = req.get_param_value("sha256");
        if (req.has_param("artifact_url")) next.artifact_url = req.get_param_value("artifact_url");
        for (const auto& [param, field] :
             {std::pair{"key", &ReleaseSettings::key}, std::pair{"platform", &ReleaseSettings::platform},
              std::pair{"channel", &ReleaseSettings::channel}, std::pair{"expires", &ReleaseSettings::expires},
              std::pair{"notes", &ReleaseSettings::notes}}) {
            if (req.has_param(param)) next.*field = req.get_param_value(param);
        }
        std::string error;
        if (!host->configure(std::move(next), error)) return bad_request(res, error);
        res.set_content("ok\n", "text/plain");
    });

    // ?route=manifest|signature|artifact|compressed|patch
    //  &mode=status|redirect|endless|stall|drip|hang|garbage|damage|truncate|cut|ignore-range|none
    //  &status=N&ms=N&bytes=N&location=URL&times=N (drip: `bytes` every `ms`)
    server.Post("/control/release-fault", [host](const httplib::Request& req, httplib::Response& res) {
        const std::string route = req.get_param_value("route");
        if (route != "manifest" && route != "signature" && route != "artifact" && route != "compressed" &&
            route != "patch") {
            return bad_request(res, "unknown route");
        }
        const std::string mode = req.get_param_value("mode");
        if (mode == "none") {
            host->set_fault(route, std::nullopt);
            res.set_content("ok\n", "text/plain");
            return;
        }
        static const char* const modes[] = {"status",  "redirect", "endless",  "stall", "drip",        "hang",
                                            "garbage", "damage",   "truncate", "cut",   "ignore-range"};
        if (std::ranges::find(modes, mode) == std::end(modes)) return bad_request(res, "unknown mode");
        Fault fault;
        fault.mode = mode;
        fault.body = req.get_param_value("location");
        if (auto status = number_param(req, "status")) fault.status = static_cast<int>(*status);
        if (auto ms = number_param(req, "ms")) fault.ms = static_cast<int>(*ms);
        if (auto times = number_param(req, "times")) fault.remaining = static_cast<int>(*times);
        if (auto bytes = number_param(req, "bytes"); bytes && *bytes > 0)
            fault.bytes = static_cast<std::uint64_t>(*bytes);
        host->set_fault(route, std::move(fault));
        res.set_content("ok\n", "text/plain");
    });
}

}  // namespace

// The manifest and the artifact, and control routes that change what they are
// and how they misbehave.
void add_release_routes(httplib::Server& server, ReleaseSettings settings) {
    const std::string dir = settings.dir;
    // The host is built in folder mode too, because faults and control routes need it. Each
    // handler keeps a shared_ptr, so it lives as long as the routes do.
    auto host = std::make_shared<ReleaseHost>(std::move(settings));
    if (!dir.empty()) {
        add_release_dir_routes(server, host, dir);
    } else {
        add_generated_release_routes(server, host);
    }
    add_release_control_routes(server, host);
}

}  // namespace devservice
