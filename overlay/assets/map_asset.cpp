/*
 * Exposes the embedded map texture file as a span between its two labels, still packed or not as
 * it was embedded.
 */
#include "overlay/assets/assets.hpp"
#include "overlay/assets/embedded.hpp"

extern "C" const unsigned char tarv_asset_gateway_map_texture[];
extern "C" const unsigned char tarv_asset_gateway_map_texture_end[];

namespace tarv::assets {

std::span<const unsigned char> gateway_map_texture() {
    return between(tarv_asset_gateway_map_texture, tarv_asset_gateway_map_texture_end);
}

}  // namespace tarv::assets
