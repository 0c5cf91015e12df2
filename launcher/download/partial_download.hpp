#pragma once
// A route's download kept in the staging folder as its bytes arrive, so a
// start that the budget, a lost connection or a crash cut short is taken up
// by the next one where it ended (a Range request for the rest).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "launcher/download/fetch.hpp"
#include "launcher/download/transfer.hpp"
#include "launcher/system/file_system.hpp"

namespace tarv::launcher {

inline constexpr std::string_view PARTIAL_SUFFIX = ".partial";

// "{sha256}.partial", the digest in lower case: the file is named by what it
// must come to. None unless `sha256` is 64 hexadecimal digits (white space
// around them aside), so no text of a manifest ever makes a path.
std::optional<std::string> partial_file_name(std::string_view sha256);

// True for a name that partial_file_name makes.
bool is_partial_file_name(const std::filesystem::path& name);

// Removes the partial downloads in `folder`, all but the one named `keep`
// when it is given. A folder that cannot be listed keeps them.
void remove_partials(FileSystem& fs, const std::filesystem::path& folder, const std::filesystem::path& keep = {});

// Where a route keeps its download, and the whole file's length.
struct PartialFile {
    FileSystem& fs;
    std::filesystem::path path;
    std::uint64_t size;
};

// Downloads `location` into `sink` within what is left of `deadline`,
// keeping the bytes in `partial` as they come. What an earlier run kept is
// asked for no more: an answer of 206 that continues it exactly (its
// Content-Range from that byte to the end of a file of `partial.size`) has
// the kept bytes handed to `sink` first, then its own; a 200 starts the file
// over; a 416 drops it and fetches the whole again while the deadline
// allows; any other answer fails and leaves it as it was.
// Afterwards the partial file is gone once the transfer ended whole or the
// sink refused its bytes (their digest is the sink's to check, and a file
// they fail is no base to build on), and kept, flushed, when the transfer
// was cut short or refused. Once an answer's bytes are taken, the other
// partial downloads of its folder are removed: one stays at most. Once
// `stopped` says so, no more bytes are taken and what came is kept.
Status fetch_partial(const FetchIntoFunction& fetch_into, const Deadline& deadline, const std::string& location,
                     const PartialFile& partial, const ChunkSink& sink, const std::function<bool()>& stopped = {});

}  // namespace tarv::launcher
