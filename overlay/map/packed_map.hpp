#pragma once
// The map texture file as the program carries it: one zstd frame (level 19,
// long matching, made at build time) that names the size of its content.
// Unpacking starts with the program, on a thread of its own, so it runs
// while the window opens and the map is not shown later than when the file
// was carried as it is.

#include <cstdint>
#include <optional>
#include <thread>
#include <memory>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace tarv {

// The largest texture file read_map_texture accepts (a 16384 x 16384 map
// with its whole chain): a frame naming more is refused before any memory is
// taken for it.
std::size_t max_map_texture_bytes();

struct UnpackedMap {
    // From allocate_large_block, freed with std::free: a refused allocation
    // is a failure value, and the bytes are not zeroed before they are
    // overwritten. Not inlined: GCC 12 at -O3 takes the empty buffer of a
    // moved-from Result for a non-heap object and refuses the build
    // (-Wfree-nonheap-object), a false alarm.
    struct Free {
        [[gnu::noinline]] void operator()(std::uint8_t* bytes) const;
    };
    std::unique_ptr<std::uint8_t, Free> bytes;
    std::size_t size = 0;
    std::span<const std::uint8_t> file() const { return {bytes.get(), size}; }
};

// Unpacks a frame whose named content size is at most `max_bytes`, and checks
// that the frame gave exactly that many bytes.
Result<UnpackedMap> unpack_map_texture(std::span<const std::uint8_t> packed,
                                       std::size_t max_bytes = max_map_texture_bytes());

// The map texture file, either in hand or being unpacked.
class MapFile {
public:
    // A texture file in hand (not packed), which must outlive this.
    MapFile(std::span<const std::uint8_t> file) : in_hand_(file) {}     // NOLINT(google-explicit-constructor)
    MapFile(const std::vector<std::uint8_t>& file) : in_hand_(file) {}  // NOLINT(google-explicit-constructor)

    // Begins unpacking `packed` at once on a thread of its own; `packed` must
    // outlive this. Bytes that already start like a texture file are taken
    // as they are (the start-up benchmark's build carries the file unpacked).
    // With `release_packed_pages`, the pages of `packed` go back to the
    // system once unpacked: only for data backed by the program file.
    static MapFile unpack(std::span<const std::uint8_t> packed, bool release_packed_pages);

    bool in_hand() const { return !unpacking_ && !unpacked_.bytes; }

    // The texture file; waits for the unpacking, and fails with its error.
    Result<std::span<const std::uint8_t>> get();

private:
    // A thread and the place it leaves its result, at a fixed address while
    // the MapFile moves.
    struct Unpacking {
        std::optional<Result<UnpackedMap>> result;
        std::thread thread;
        ~Unpacking();
    };
    std::span<const std::uint8_t> in_hand_;
    std::unique_ptr<Unpacking> unpacking_;
    UnpackedMap unpacked_;
};

}  // namespace tarv
