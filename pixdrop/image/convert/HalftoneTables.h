#pragma once

// The fixed colours of halftoning. The converters write indices into this set and the palettes
// of halftoned images are built from it, so both must read the same tables in the same order.

#include <array>
#include <cstdint>

#include "pixdrop/platform/WinTypes.h"

namespace px {

// The channel levels of the colour grid.
inline constexpr std::array<std::uint8_t, 6> HalftoneRedLevels = {0, 51, 102, 153, 204, 255};
inline constexpr std::array<std::uint8_t, 7> HalftoneGreenLevels = {0, 43, 85, 128, 171, 214, 255};
inline constexpr std::array<std::uint8_t, 5> HalftoneBlueLevels = {0, 64, 128, 192, 255};

// The colours after the grid: dark red, olive, purple, silver, grey.
inline constexpr std::array<TColor, 5> HalftoneExtraColors = {0x000080, 0x008080, 0x800080, 0xC0C0C0, 0x808080};

// The colour table of a black-and-white halftone: black, then white.
inline constexpr std::array<RGBQUAD, 2> HalftoneBWColors = {{{0, 0, 0, 0}, {255, 255, 255, 0}}};

inline constexpr int kHalftoneGridColors =
    static_cast<int>(HalftoneRedLevels.size() * HalftoneGreenLevels.size() * HalftoneBlueLevels.size());
inline constexpr int kHalftoneColorCount = kHalftoneGridColors + static_cast<int>(HalftoneExtraColors.size());
static_assert(kHalftoneGridColors == 210 && kHalftoneColorCount == 215);

// Index of the grid colour with the given level numbers: red varies slowest, blue fastest,
// that is 35 r + 5 g + b.
constexpr int HalftoneGridIndex(int r, int g, int b) {
    return (r * static_cast<int>(HalftoneGreenLevels.size()) + g) * static_cast<int>(HalftoneBlueLevels.size()) + b;
}

// The whole halftone colour set in index order: the grid, then the extra colours.
constexpr std::array<RGBQUAD, kHalftoneColorCount> HalftoneColors() {
    std::array<RGBQUAD, kHalftoneColorCount> colors{};
    for (std::size_t r = 0; r < HalftoneRedLevels.size(); ++r)
        for (std::size_t g = 0; g < HalftoneGreenLevels.size(); ++g)
            for (std::size_t b = 0; b < HalftoneBlueLevels.size(); ++b)
                colors[HalftoneGridIndex(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b))] = {
                    HalftoneBlueLevels[b], HalftoneGreenLevels[g], HalftoneRedLevels[r], 0};
    for (std::size_t i = 0; i < HalftoneExtraColors.size(); ++i) {
        const TColor c = HalftoneExtraColors[i];
        colors[kHalftoneGridColors + i] = {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                           static_cast<std::uint8_t>(c), 0};
    }
    return colors;
}

}  // namespace px
