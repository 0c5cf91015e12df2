#pragma once
// The map's levels on their way into the texture: read at creation or after
// the first frame, uploaded once, then let go.

#include <optional>

#include "common/result.hpp"
#include "overlay/map/map_texture.hpp"
#include "overlay/map/packed_map.hpp"
#include "overlay/shell/gui_shell.hpp"
#include "overlay/views/views.hpp"

namespace tarv {

class MapUpload {
public:
    MapUpload() = default;
    // `texture`: the map read at creation; without one it is read from `map`
    // once that is unpacked. With `release_pages` the levels' pages go back
    // to the system once uploaded (bytes backed by the program file only).
    MapUpload(std::optional<MapTexture> texture, MapFile map, bool release_pages, ShellResources& resources);

    // True once uploaded, or given up.
    bool done() const { return !pending_ && !unpacking_; }
    // The texture once it is made, else 0 (also when given up).
    TextureId texture() const { return texture_; }
    // What the map view draws: no picture until the levels are in.
    MapPicture picture() const;

    // Uploads every level, once. True when they went in now; false with
    // nothing left to do, or when the unpacked map does not read (one line
    // on standard error says why). A level the driver refuses is an error;
    // either way the map is given up.
    Result<bool> upload();

private:
    bool read_unpacked();

    // Declared first so it is destroyed last: `pending_` may point into it.
    std::optional<MapFile> unpacking_;   // until unpacked and read
    std::optional<MapTexture> pending_;  // until uploaded
    bool release_pages_ = false;
    ImageSize size_;
    TextureId texture_ = 0;
    ShellResources* resources_ = nullptr;  // the shell's; outlives this
};

}  // namespace tarv
