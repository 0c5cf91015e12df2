#include "overlay/map/packed_map.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/memory.hpp"
#include "overlay/map/map_texture.hpp"

namespace tarv {

void UnpackedMap::Free::operator()(std::uint8_t* bytes) const { std::free(bytes); }

std::size_t max_map_texture_bytes() {
    const ImageSize largest{MAP_TEXTURE_MAX_SIDE, MAP_TEXTURE_MAX_SIDE};
    const int levels = mip_level_count(largest);
    // Magic, version, width, height, level count, then one size a level.
    std::size_t bytes = 20 + 4 * static_cast<std::size_t>(levels);
    for (int level = 0; level < levels; ++level) {
        const int side = std::max(1, MAP_TEXTURE_MAX_SIDE >> level);
        bytes += bc1_level_bytes(side, side);
    }
    return bytes;
}

Result<UnpackedMap> unpack_map_texture(std::span<const std::uint8_t> packed, std::size_t max_bytes) {
    const unsigned long long named = ZSTD_getFrameContentSize(packed.data(), packed.size());
    if (named == ZSTD_CONTENTSIZE_ERROR) return fail("packed map texture is not a zstd frame");
    // A frame without its size would have to be unpacked by guessing and
    // growing: the program's own frames always name it.
    if (named == ZSTD_CONTENTSIZE_UNKNOWN) return fail("packed map texture names no content size");
    if (named > max_bytes) {
        return fail(
            fmt::format("packed map texture names {} bytes, more than the {} of the largest map", named, max_bytes));
    }
    UnpackedMap out{
        std::unique_ptr<std::uint8_t, UnpackedMap::Free>(static_cast<std::uint8_t*>(allocate_large_block(named))),
        static_cast<std::size_t>(named)};
    if (!out.bytes) return fail(fmt::format("no memory for the {} bytes of the map texture", named));
    // Into a buffer of the named size: content beyond it fails as "destination
    // buffer is too small", and a frame that ends short of it is caught below.
    const std::size_t got = ZSTD_decompress(out.bytes.get(), out.size, packed.data(), packed.size());
    if (ZSTD_isError(got) != 0) return fail(fmt::format("packed map texture: {}", ZSTD_getErrorName(got)));
    if (got != out.size) {
        return fail(fmt::format("packed map texture gave {} bytes, its frame names {}", got, out.size));
    }
    return out;
}

MapFile::Unpacking::~Unpacking() {
    if (thread.joinable()) thread.join();
}

MapFile MapFile::unpack(std::span<const std::uint8_t> packed, bool release_packed_pages) {
    if (packed.size() >= 4 && std::memcmp(packed.data(), "TVMP", 4) == 0) return MapFile(packed);
    MapFile file(std::span<const std::uint8_t>{});
    file.unpacking_ = std::make_unique<Unpacking>();
    file.unpacking_->thread = std::thread([job = file.unpacking_.get(), packed, release_packed_pages] {
        job->result.emplace(unpack_map_texture(packed));
        if (release_packed_pages) release_pages(packed.data(), packed.size());
    });
    return file;
}

Result<std::span<const std::uint8_t>> MapFile::get() {
    if (unpacking_) {
        unpacking_->thread.join();
        Result<UnpackedMap> unpacked = std::move(*unpacking_->result);
        unpacking_.reset();
        if (!unpacked) return fail(unpacked.error());
        unpacked_ = std::move(*unpacked);
    }
    if (unpacked_.bytes) return unpacked_.file();
    return in_hand_;
}

}  // namespace tarv
