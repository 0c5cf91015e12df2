#pragma once
// Colours shared by the views. Plain sRGB bytes, unmultiplied, so the drawing
// layer decides how to hand them to the renderer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarv {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba ACCENT_GOLD{224, 193, 77};
inline constexpr Rgba ERROR_RED{255, 128, 128};
inline constexpr Rgba NO_SPECIES_COLOR{189, 149, 148};
inline constexpr Rgba WHITE{255, 255, 255};

inline constexpr Rgba HEALTH_COLOR{214, 92, 92};
inline constexpr Rgba STAMINA_COLOR{96, 178, 222};
inline constexpr Rgba HUNGER_COLOR{196, 160, 96};
inline constexpr Rgba THIRST_COLOR{96, 196, 168};
inline constexpr Rgba STAT_TRACK_COLOR{20, 28, 36};

inline constexpr Rgba MAP_BACKGROUND{14, 22, 30};
inline constexpr Rgba MAP_TINT{255, 255, 255, 235};
inline constexpr Rgba HEADER_FILL{10, 16, 24, 200};

// A light colour that stays the same for a class wherever it is shown. An
// absent class is coloured as "?"; an empty one gets NO_SPECIES_COLOR.
Rgba species_color(const std::optional<std::string>& cls);
Rgba species_color(std::optional<std::string_view> cls);

}  // namespace tarv
