#include <cstdint>

#include "overlay/assets/assets.hpp"

extern "C" const unsigned char tarv_asset_gateway_map_texture[];
extern "C" const unsigned char tarv_asset_gateway_map_texture_end[];

namespace tarv::assets {

std::span<const unsigned char> gateway_map_texture() {
    // The labels belong to no common array: the size comes from the addresses.
    const auto size = reinterpret_cast<std::uintptr_t>(tarv_asset_gateway_map_texture_end) -
                      reinterpret_cast<std::uintptr_t>(tarv_asset_gateway_map_texture);
    return {tarv_asset_gateway_map_texture, static_cast<std::size_t>(size)};
}

}  // namespace tarv::assets
