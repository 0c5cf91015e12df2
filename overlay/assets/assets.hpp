#pragma once
// Binary assets embedded in the overlay program: the map picture of the
// "Gateway" world and the fonts. Each accessor returns the file's bytes,
// which live for the whole run.

#include <span>

namespace tarv::assets {

// The map as a texture file (overlay/map/map_texture.hpp): BC1 blocks of an
// 8192 x 8192 picture and its mip chain, packed as one zstd frame
// (overlay/map/packed_map.hpp); only in tarv_map_asset. The start-up
// benchmark's comparison build carries the file unpacked instead
// (tarv_map_asset_unpacked).
std::span<const unsigned char> gateway_map_texture();

// The PNG the texture was baked from; only in tarv_map_source, which tests
// and benchmarks link.
std::span<const unsigned char> gateway_map_png();

// DejaVu Sans in its regular, bold and oblique faces, and DejaVu Sans Mono.
std::span<const unsigned char> font_sans();
std::span<const unsigned char> font_sans_bold();
std::span<const unsigned char> font_sans_oblique();
std::span<const unsigned char> font_mono();

// A font with the dinosaur emoji U+1F996, merged into the others at run time.
std::span<const unsigned char> font_emoji();

// WenQuanYi Micro Hei (a TrueType collection; its first font is the
// proportional one): Chinese, Japanese kana and Korean Hangul, merged into
// the faces when characters from outside need it.
std::span<const unsigned char> font_cjk();

}  // namespace tarv::assets
