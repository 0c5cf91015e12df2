/*
 * Exposes the embedded PNG of the map as a span between its two labels, without copying or
 * decoding it.
 */
#include "overlay/assets/assets.hpp"
#include "overlay/assets/embedded.hpp"

extern "C" const unsigned char tarv_asset_gateway_map_png[];
extern "C" const unsigned char tarv_asset_gateway_map_png_end[];

namespace tarv::assets {

std::span<const unsigned char> gateway_map_png() {
    return between(tarv_asset_gateway_map_png, tarv_asset_gateway_map_png_end);
}

}  // namespace tarv::assets
