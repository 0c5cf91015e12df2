#include "launcher/download/partial_download.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/format.h>

#include "launcher/system/native_string.hpp"

namespace tarv::launcher {
namespace {

// The kept bytes go back to the sink in pieces of this size: a large file is
// never held whole.
constexpr std::uint64_t REPLAY_PIECE = 1024 * 1024;
// How much of a Content-Range that does not fit the error line quotes.
constexpr std::size_t QUOTED = 80;

bool is_hex_digest(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void drop(FileSystem& fs, const std::filesystem::path& path) {
    if (fs.exists(path)) (void)fs.remove_file(path);
}

// The first `length` bytes of the file, handed to `sink` in pieces.
Status replay(FileSystem& fs, const std::filesystem::path& path, std::uint64_t length, const ChunkSink& sink) {
    for (std::uint64_t at = 0; at < length;) {
        auto piece = fs.read_file_at(path, at, std::min(REPLAY_PIECE, length - at));
        if (!piece) return fail(fmt::format("read {}: {}", display_path(path), piece.error()));
        if (piece->empty())
            return fail(fmt::format("read {}: it ends at byte {} of {}", display_path(path), at, length));
        if (auto taken = sink(*piece); !taken) return taken;
        at += piece->size();
    }
    return {};
}

struct Attempt {
    Status status;
    // A 416 to a request from the kept bytes' end: the host's file is not
    // the one they began.
    bool range_refused = false;
};

// One request for the file from byte `from` on, `from` bytes being kept.
Attempt attempt(const FetchIntoFunction& fetch_into, const Deadline& deadline, const std::string& location,
                const PartialFile& partial, const ChunkSink& sink, std::uint64_t from,
                const std::function<bool()>& stopped) {
    FileSystem& fs = partial.fs;
    std::unique_ptr<FileWriter> writer;
    // The sink refused bytes (the kept ones included), or they could not be
    // read back: no base for the next run.
    std::optional<std::string> refused;
    // This side's own failure, the answer's head or keeping its bytes; what
    // is kept stays.
    std::optional<std::string> failed;
    bool range_refused = false;
    const auto refuse_head = [&](std::string why) -> Status {
        failed = fmt::format("resume download at byte {}: {}", from, why);
        return fail(*failed);
    };

    const auto check_head = [&](long status, std::string_view content_range) -> Status {
        // The fetcher reports a refusal itself.
        if (status >= 300) {
            range_refused = status == 416 && from > 0;
            return {};
        }
        if (from > 0 && status != 200) {
            if (status != 206) return refuse_head(fmt::format("status {}, not 206 or 200", status));
            const auto wanted = fmt::format("bytes {}-{}/{}", from, partial.size - 1, partial.size);
            if (lower(content_range) != wanted) {
                return refuse_head(
                    fmt::format("Content-Range \"{}\", not \"{}\"", content_range.substr(0, QUOTED), wanted));
            }
            // The bytes kept so far go first, then the rest.
            if (auto replayed = replay(fs, partial.path, from, sink); !replayed) {
                refused = replayed.error();
                return replayed;
            }
            auto opened = fs.open_file_at(partial.path, from);
            if (!opened) {
                failed = opened.error();
                return fail(*failed);
            }
            writer = std::move(*opened);
            remove_partials(fs, partial.path.parent_path(), partial.path.filename());
            return {};
        }
        // The whole file, from its first byte (a host that ignores Range
        // sends it so).
        auto created = fs.create_file(partial.path);
        if (!created) {
            failed = created.error();
            return fail(*failed);
        }
        writer = std::move(*created);
        // One kept download at most: a route that brings bytes drops what
        // others kept.
        remove_partials(fs, partial.path.parent_path(), partial.path.filename());
        return {};
    };
    const Resume resume{from, check_head};
    const ChunkSink keep = [&](std::string_view piece) -> Status {
        if (!writer) {
            failed = "download: body before its head";
            return fail(*failed);
        }
        // Stopped by this side: what came is good and stays.
        if (stopped && stopped()) {
            failed = "cancelled";
            return fail(*failed);
        }
        if (auto taken = sink(piece); !taken) {
            refused = taken.error();
            return taken;
        }
        if (auto kept = writer->write(piece); !kept) {
            failed = kept.error();
            return kept;
        }
        return {};
    };

    const Status fetched = fetch_into(location, ARTIFACT_LIMIT, deadline.left(), keep, &resume);
    if (fetched || refused) {
        writer.reset();
        drop(fs, partial.path);
        if (refused) return {fail(*refused)};
        return {fetched};
    }
    // Cut short or refused: what came stays for the next run, on the device.
    // A tail lost in a crash only shortens it; bytes it garbled fail the
    // digest at the end, which drops the file.
    if (writer) (void)writer->finish();
    if (failed) return {fail(*failed)};
    return {fail(deadline.explain(fetched.error())), range_refused};
}

}  // namespace

std::optional<std::string> partial_file_name(std::string_view sha256) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!sha256.empty() && space(sha256.front())) sha256.remove_prefix(1);
    while (!sha256.empty() && space(sha256.back())) sha256.remove_suffix(1);
    if (!is_hex_digest(sha256)) return std::nullopt;
    return lower(sha256) + std::string(PARTIAL_SUFFIX);
}

bool is_partial_file_name(const std::filesystem::path& name) {
    const std::string text = display_path(name);
    if (!text.ends_with(PARTIAL_SUFFIX)) return false;
    const std::string_view digest = std::string_view(text).substr(0, text.size() - PARTIAL_SUFFIX.size());
    return is_hex_digest(digest) && lower(digest) == digest;
}

void remove_partials(FileSystem& fs, const std::filesystem::path& folder, const std::filesystem::path& keep) {
    auto names = fs.list_folder(folder);
    if (!names) return;
    for (const auto& name : *names) {
        if (is_partial_file_name(name) && name != keep) (void)fs.remove_file(folder / name);
    }
}

Status fetch_partial(const FetchIntoFunction& fetch_into, const Deadline& deadline, const std::string& location,
                     const PartialFile& partial, const ChunkSink& sink, const std::function<bool()>& stopped) {
    FileSystem& fs = partial.fs;
    std::uint64_t kept = 0;
    if (fs.exists(partial.path)) {
        auto size = fs.file_size(partial.path);
        // Not a file, or longer than the file it would be part of.
        if (!size || *size > partial.size) {
            (void)fs.remove_file(partial.path);
        } else {
            kept = *size;
        }
    }
    if (kept > 0 && kept == partial.size) {
        // Whole already: the run that finished it stopped before it was used.
        Status replayed = replay(fs, partial.path, kept, sink);
        drop(fs, partial.path);
        return replayed;
    }
    auto first = attempt(fetch_into, deadline, location, partial, sink, kept, stopped);
    if (!first.range_refused || deadline.passed()) return first.status;
    // The host's file ends before the kept bytes do: they were never its.
    drop(fs, partial.path);
    return attempt(fetch_into, deadline, location, partial, sink, 0, stopped).status;
}

}  // namespace tarv::launcher
