// Halftoning by error diffusion: an uncompressed image of 1, 4, 8 or 24 bits to 8 bits on the
// fixed halftone colour set, or to 1-bit black and white.

#include <algorithm>
#include <array>
#include <vector>

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/image/convert/Conversions.h"
#include "pixdrop/image/convert/HalftoneTables.h"
#include "pixdrop/image/convert/Routine.h"

namespace px {

namespace {

// Corrected values of the colour set stay within -29..284; the tables leave a wide margin.
constexpr int kLowestValue = -256;
constexpr int kValueCount = 769;

// The upper bound of every level but the last. Not all are midway between two levels (red 230,
// green 233), and results depend on exactly these ranges.
constexpr std::array<int, 5> kRedBounds = {25, 76, 127, 178, 230};
constexpr std::array<int, 6> kGreenBounds = {21, 63, 106, 149, 192, 233};
constexpr std::array<int, 4> kBlueBounds = {31, 95, 159, 223};

template <std::size_t N>
constexpr std::array<std::uint8_t, kValueCount> Quantiser(const std::array<int, N>& bounds) {
    std::array<std::uint8_t, kValueCount> levels{};
    for (int i = 0; i < kValueCount; ++i) {
        std::size_t level = 0;
        while (level < N && kLowestValue + i > bounds[level]) ++level;
        levels[i] = static_cast<std::uint8_t>(level);
    }
    return levels;
}

constexpr auto kRedQuantiser = Quantiser(kRedBounds);
constexpr auto kGreenQuantiser = Quantiser(kGreenBounds);
constexpr auto kBlueQuantiser = Quantiser(kBlueBounds);
static_assert(kRedBounds.size() + 1 == HalftoneRedLevels.size());
static_assert(kGreenBounds.size() + 1 == HalftoneGreenLevels.size());
static_assert(kBlueBounds.size() + 1 == HalftoneBlueLevels.size());

using Channels = std::array<int, 3>;        // red, green, blue
using Error = std::array<std::int16_t, 3>;  // red, green, blue

template <int Bits>
Channels ColorAt(const std::uint8_t* row, std::int64_t x, const RGBQUAD* table) {
    if constexpr (Bits == 24) {
        const std::uint8_t* p = row + 3 * x;
        return {p[2], p[1], p[0]};
    } else {
        const RGBQUAD& c = table[GetIndex<Bits>(row, x)];
        return {c.rgbRed, c.rgbGreen, c.rgbBlue};
    }
}

Error MakeError(int red, int green, int blue) {
    return {static_cast<std::int16_t>(red), static_cast<std::int16_t>(green), static_cast<std::int16_t>(blue)};
}

struct ToColorSet {
    static constexpr int kBits = 8;
    static constexpr const char* kRoutine = "ConvertToHalfTone";
    static constexpr const char* kInvalidFormat = "ConvertToHalfTone: Invalid DIB Format";
    static constexpr const char* kInvalidBitCount = "ConvertToHalfTone: Invalid Bit Count";

    static Error Put(std::uint8_t* row, std::int64_t x, const Channels& v) {
        const int r = kRedQuantiser[v[0] - kLowestValue];
        const int g = kGreenQuantiser[v[1] - kLowestValue];
        const int b = kBlueQuantiser[v[2] - kLowestValue];
        row[x] = static_cast<std::uint8_t>(HalftoneGridIndex(r, g, b));
        return MakeError(HalftoneRedLevels[r] - v[0], HalftoneGreenLevels[g] - v[1], HalftoneBlueLevels[b] - v[2]);
    }

    static void WriteColors(TPxBitmapInfo& info) {
        static constexpr auto kColors = HalftoneColors();
        info.bmiHeader.biClrUsed = kColors.size();
        std::copy(kColors.begin(), kColors.end(), info.bmiColors);
    }
};

struct ToBlackWhite {
    static constexpr int kBits = 1;
    static constexpr const char* kRoutine = "ConvertToHalfToneBW";
    static constexpr const char* kInvalidFormat = "ConvertToHalfToneBW: Invalid DIB Format";
    static constexpr const char* kInvalidBitCount = "ConvertToHalfToneBW: Invalid Bit Count";

    // The buffer arrives zero-filled, so a black pixel needs no write.
    static Error Put(std::uint8_t* row, std::int64_t x, const Channels& v) {
        if (v[0] + v[1] + v[2] >= 384) {
            PutIndex<1>(row, x, 1);
            return MakeError(255 - v[0], 255 - v[1], 255 - v[2]);
        }
        return MakeError(-v[0], -v[1], -v[2]);
    }

    static void WriteColors(TPxBitmapInfo& info) {
        info.bmiHeader.biClrUsed = HalftoneBWColors.size();
        std::copy(HalftoneBWColors.begin(), HalftoneBWColors.end(), info.bmiColors);
    }
};

// Error rows hold the error of pixel x at entry x + 1; the two end entries stay zero so that the
// edge pixels see no error from outside the row.
template <class Target, int SourceBits>
void Diffuse(const TPxDIBInfos& source, std::uint8_t* bits, const TPxGeometry& g, std::vector<Error>& current,
             std::vector<Error>& previous) {
    const RGBQUAD* table = source.BitmapInfo.bmiColors;
    for (std::int64_t y = 0; y < g.rows; ++y) {
        // Nothing reads the current row and each row writes all its inner entries, so swapping
        // does what copying would.
        current.swap(previous);
        const std::uint8_t* in = source.Bits + g.sourceStride * y;
        std::uint8_t* out = bits + g.resultStride * y;
        const bool leftToRight = (y & 1) == 0;
        const std::ptrdiff_t step = leftToRight ? 1 : -1;
        // The diagonal neighbour on the side the scan comes from.
        const std::ptrdiff_t diagonal = leftToRight ? 0 : 2;
        Error last{};
        std::ptrdiff_t x = leftToRight ? 0 : g.width - 1;
        for (std::int32_t n = 0; n < g.width; ++n, x += step) {
            const Channels color = ColorAt<SourceBits>(in, x, table);
            const Error& above = previous[x + 1];
            const Error& diag = previous[x + diagonal];
            Channels v;
            for (int c = 0; c < 3; ++c) v[c] = color[c] - (12 * above[c] + 12 * last[c] + 5 * diag[c]) / 32;
            last = Target::Put(out, x, v);
            current[x + 1] = last;
        }
    }
}

template <class Target>
void Halftone(const TPxDIBInfos& source, TPxDIBInfos& dest) {
    DIBAssert(source.BitmapInfo.bmiHeader.biCompression == BI_RGB, Target::kInvalidFormat);
    const TPxGeometry g = ResultGeometry(source, Target::kBits, Target::kRoutine);
    std::vector<Error> current(static_cast<std::size_t>(g.width) + 2);
    std::vector<Error> previous(current.size());
    ProduceResult(source, dest, g.resultSize, Target::kBits, BI_RGB, [&](std::uint8_t* bits) {
        WithDepth(
            kStoredDepths, source.BitmapInfo.bmiHeader.biBitCount,
            [&](auto depth) { Diffuse<Target, depth>(source, bits, g, current, previous); },
            [] { DIBAssert(false, Target::kInvalidBitCount); });
    });
    Target::WriteColors(dest.BitmapInfo);
}

}  // namespace

void ConvertToHalfTone(const TPxDIBInfos& Source, TPxDIBInfos& Dest) { Halftone<ToColorSet>(Source, Dest); }

void ConvertToHalfToneBW(const TPxDIBInfos& Source, TPxDIBInfos& Dest) { Halftone<ToBlackWhite>(Source, Dest); }

}  // namespace px
