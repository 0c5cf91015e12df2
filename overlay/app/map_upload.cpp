#include "overlay/app/map_upload.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "common/memory.hpp"
#include "overlay/shell/startup_trace.hpp"

namespace tarv {

MapUpload::MapUpload(std::optional<MapTexture> texture, MapFile map, bool release_pages, ShellResources& resources)
    : release_pages_(release_pages), resources_(&resources) {
    if (texture) {
        size_ = texture->size;
        pending_ = std::move(texture);
    } else {
        unpacking_.emplace(std::move(map));
    }
}

MapPicture MapUpload::picture() const {
    return texture_ != 0 ? MapPicture{texture_, size_.width, size_.height} : MapPicture{};
}

bool MapUpload::read_unpacked() {
    // Found only now, with the window up: the overlay is useful without its
    // map, so the damage is reported and the rest runs on.
    auto file = unpacking_->get();
    auto texture = file ? read_map_texture(*file) : Result<MapTexture>(fail(file.error()));
    if (!texture) {
        fmt::print(stderr, "bundled Gateway map: {}; the overlay runs without the map\n", texture.error());
        std::fflush(stderr);
        unpacking_.reset();
        return false;
    }
    size_ = texture->size;
    pending_ = std::move(*texture);
    return true;
}

Result<bool> MapUpload::upload() {
    if (done()) return false;
    if (!pending_ && !read_unpacked()) return false;
    // After the first frame rather than before it: the upload copies the
    // blocks (43 MiB for the map) into the driver.
    const std::vector<MapLevel>& levels = pending_->levels;
    texture_ = resources_->create_compressed_texture("gateway-surface", size_.width, size_.height,
                                                     static_cast<int>(levels.size()));
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const MapLevel& level = levels[i];
        if (auto ok = resources_->upload_compressed_level(texture_, static_cast<int>(i), level.width, level.height,
                                                          level.blocks);
            !ok) {
            pending_.reset();
            unpacking_.reset();
            return fail(ok.error());
        }
        // The driver holds its own copy now; unpacked blocks go with the
        // MapFile below.
        if (release_pages_ && !unpacking_) release_pages(level.blocks.data(), level.blocks.size());
    }
    pending_.reset();
    unpacking_.reset();
    trace_startup("map-uploaded");
    return true;
}

}  // namespace tarv
