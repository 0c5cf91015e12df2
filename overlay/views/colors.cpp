/*
 * Derives a repeatable colour from a class name by hashing its bytes.
 */
#include "overlay/views/colors.hpp"

namespace tarv {

Rgba species_color(std::optional<std::string_view> cls) {
    const std::string_view text = cls.value_or("?");
    if (text.empty()) return NO_SPECIES_COLOR;
    // 32-bit FNV-1a: cheap, stable across runs and platforms.
    std::uint32_t h = 0x811C9DC5u;
    for (const char c : text) {
        // The cast keeps bytes above 127 from being sign-extended where char is signed.
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    // Seven hash bits per channel give 120 to 247.
    return Rgba{static_cast<std::uint8_t>(120 + (h & 127u)), static_cast<std::uint8_t>(120 + ((h >> 8) & 127u)),
                static_cast<std::uint8_t>(120 + ((h >> 16) & 127u)), 255};
}

Rgba species_color(const std::optional<std::string>& cls) {
    return species_color(cls ? std::optional<std::string_view>(*cls) : std::nullopt);
}

}  // namespace tarv
