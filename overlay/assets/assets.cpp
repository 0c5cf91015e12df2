/*
 * Gives access to the embedded fonts as byte spans over the program's own image. Each `TARV_ASSET`
 * line declares a file's two labels, and the accessor hands them to `between`, which takes the
 * size from their distance. Nothing is copied, so callers have nothing to free.
 */
#include "overlay/assets/assets.hpp"

#include "overlay/assets/embedded.hpp"

// Start and end labels of the files, placed by the assembler (.incbin).
#define TARV_ASSET(name)                                \
    extern "C" const unsigned char tarv_asset_##name[]; \
    extern "C" const unsigned char tarv_asset_##name##_end[];

// C linkage keeps these names unmangled, so they must match the assembler's labels exactly or
// linking fails.
TARV_ASSET(font_sans)
TARV_ASSET(font_sans_bold)
TARV_ASSET(font_sans_oblique)
TARV_ASSET(font_mono)
TARV_ASSET(font_emoji)
TARV_ASSET(font_cjk)

#undef TARV_ASSET

namespace tarv::assets {

std::span<const unsigned char> font_sans() { return between(tarv_asset_font_sans, tarv_asset_font_sans_end); }
std::span<const unsigned char> font_sans_bold() {
    return between(tarv_asset_font_sans_bold, tarv_asset_font_sans_bold_end);
}
std::span<const unsigned char> font_sans_oblique() {
    return between(tarv_asset_font_sans_oblique, tarv_asset_font_sans_oblique_end);
}
std::span<const unsigned char> font_mono() { return between(tarv_asset_font_mono, tarv_asset_font_mono_end); }
std::span<const unsigned char> font_emoji() { return between(tarv_asset_font_emoji, tarv_asset_font_emoji_end); }
std::span<const unsigned char> font_cjk() { return between(tarv_asset_font_cjk, tarv_asset_font_cjk_end); }

}  // namespace tarv::assets
