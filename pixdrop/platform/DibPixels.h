#pragma once

// The pixel rules of a device surface that every device layer keeps alike, the software one and
// the one over the system: colours of COLORREFs, the nearest table colour, reading and storing a
// pixel of each depth, the formats a DIB section and a stretched copy take, and copying a surface
// out as a DIB. Kept here so that a pixel written by either reads back the same.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/platform/Gdi.h"

namespace px {

namespace gdi {

inline constexpr COLORREF kNoColor = 0xFFFFFFFF;

inline std::uint8_t Red(COLORREF c) { return static_cast<std::uint8_t>(c); }
inline std::uint8_t Green(COLORREF c) { return static_cast<std::uint8_t>(c >> 8); }
inline std::uint8_t Blue(COLORREF c) { return static_cast<std::uint8_t>(c >> 16); }

inline RGBQUAD ToQuad(COLORREF c) { return {Blue(c), Green(c), Red(c), 0}; }

// The nearest colour of the table, the first of equals.
std::uint8_t Nearest(std::span<const RGBQUAD> colors, COLORREF c);

// The tables a DIB gets when neither its bitmap nor its DC offers one, for 1, 4 and 8 bits.
std::vector<RGBQUAD> DefaultColors(int bits);

// Indices beyond what the bit count can address are unreachable, so the search ignores them.
inline std::span<const RGBQUAD> Reachable(const TSurface& surface) {
    return surface.colors.first(std::min<std::size_t>(surface.colors.size(), PaletteSize(surface.bitCount)));
}

// The nearest table colour for a palette depth, found once for all the pixels it goes to.
inline std::uint8_t IndexFor(const TSurface& surface, COLORREF color) {
    return IsPaletteBitCount(surface.bitCount) ? Nearest(Reachable(surface), color) : 0;
}

inline bool Inside(const TSurface& surface, int x, int y) {
    return surface.bits != nullptr && x >= 0 && y >= 0 && x < surface.width && y < surface.height;
}

// Remembers recent nearest-colour answers: a stretched picture repeats few colours many times.
class NearestCache {
public:
    explicit NearestCache(std::span<const RGBQUAD> colors) : colors_(colors), slots_(kSlots) {}

    std::uint8_t operator()(COLORREF c) {
        const std::uint32_t key = (c & 0xFFFFFF) | 0x1000000;
        Slot& slot = slots_[(key * 2654435761u) >> (32 - kSlotBits)];
        if (slot.key != key) slot = {key, Nearest(colors_, c)};
        return slot.index;
    }

private:
    static constexpr int kSlotBits = 12;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    struct Slot {
        std::uint32_t key = 0;
        std::uint8_t index = 0;
    };
    std::span<const RGBQUAD> colors_;
    std::vector<Slot> slots_;
};

// The colour of a pixel read through its three masks.
struct MaskedColor {
    MaskChannel red;
    MaskChannel green;
    MaskChannel blue;

    static constexpr MaskedColor Of(const ColorMasks& masks) {
        return {MaskChannel::Of(masks.red), MaskChannel::Of(masks.green), MaskChannel::Of(masks.blue)};
    }

    constexpr COLORREF operator()(std::uint32_t v) const {
        return red.Extract(v) | green.Extract(v) << 8 | static_cast<COLORREF>(blue.Extract(v)) << 16;
    }
};

// Pixel x of a row of a surface of Bits bits as a colour; an index beyond the table is black.
template <int Bits>
COLORREF ReadPixel(const std::uint8_t* row, std::int32_t x, std::span<const RGBQUAD> colors) {
    if constexpr (IsPaletteBitCount(Bits)) {
        const std::uint32_t index = GetIndex<Bits>(row, x);
        return index < colors.size() ? QuadColor(colors[index]) : 0;
    } else if constexpr (Bits == 16) {
        constexpr MaskedColor kColor = MaskedColor::Of(DefaultMasks(16));
        return kColor(LoadLE16(row + 2 * static_cast<std::ptrdiff_t>(x)));
    } else {
        return BgrColor(row + static_cast<std::ptrdiff_t>(x) * (Bits / 8));
    }
}

// Stores a direct colour; palette formats go through PutIndex instead.
template <int Bits>
void StoreRgb(std::uint8_t* row, std::int32_t x, COLORREF c) {
    if constexpr (Bits == 16) {
        const auto v = static_cast<std::uint16_t>((Red(c) >> 3u) << 10 | (Green(c) >> 3u) << 5 | Blue(c) >> 3u);
        StoreLE16(row + 2 * static_cast<std::ptrdiff_t>(x), v);
    } else {
        std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * (Bits / 8);
        p[0] = Blue(c);
        p[1] = Green(c);
        p[2] = Red(c);
        if constexpr (Bits == 32) p[3] = 0;
    }
}

// A palette depth stores index, the nearest table colour that the caller found once; the others
// store the colour itself.
template <int Bits>
void StorePixel(std::uint8_t* row, std::int32_t x, std::uint8_t index, COLORREF color) {
    if constexpr (IsPaletteBitCount(Bits))
        PutIndex<Bits>(row, x, index);
    else
        StoreRgb<Bits>(row, x, color);
}

// The first count pixels of row y of a surface as colours.
void ReadRow(const TSurface& surface, std::int32_t y, std::int32_t count, COLORREF* out);

// A surface of the given size and format over bits.
inline TSurface SurfaceFor(const BITMAPINFOHEADER& h, void* bits) {
    return {.width = h.biWidth,
            .height = h.biHeight > 0 ? h.biHeight : -h.biHeight,
            .bitCount = h.biBitCount,
            .stride = RowBytes(h.biWidth, h.biBitCount),
            .bottomUp = h.biHeight > 0,
            .bits = static_cast<std::uint8_t*>(bits),
            .colors = {}};
}

// What a DIB section may be made of: uncompressed, or bit fields at 16 and 32 bits.
inline bool SectionFormat(const BITMAPINFOHEADER& h) {
    const int bitCount = h.biBitCount;
    if (!IsFileBitCount(bitCount)) return false;
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && IsWidenedBitCount(bitCount))) return false;
    return h.biWidth > 0 && h.biHeight != 0 && h.biHeight != INT_MIN;
}

// The colour table a DIB section keeps: the entries its pixels can reach.
inline std::vector<RGBQUAD> SectionColors(const BITMAPINFO& info) {
    const BITMAPINFOHEADER& h = info.bmiHeader;
    if (!IsPaletteBitCount(h.biBitCount)) return {};
    return {info.bmiColors, info.bmiColors + ReachableEntries(h)};
}

// The raster operations a copy knows.
inline bool KnownRop(std::uint32_t rop) {
    switch (rop) {
        case SRCCOPY:
        case SRCPAINT:
        case SRCAND:
        case SRCINVERT:
        case SRCERASE:
        case NOTSRCCOPY:
        case NOTSRCERASE:
        case MERGEPAINT:
        case DSTINVERT:
        case BLACKNESS:
        case WHITENESS:
            return true;
        default:
            return false;
    }
}

// The DIBs a stretched copy draws from: any file format, RLE with its stated size.
inline bool StretchFormat(const BITMAPINFOHEADER& h) {
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN) return false;
    switch (h.biCompression) {
        case BI_RGB:
            return IsFileBitCount(h.biBitCount);
        case BI_BITFIELDS:
            return IsWidenedBitCount(h.biBitCount);
        case BI_RLE8:
        case BI_RLE4:
            return h.biBitCount == (h.biCompression == BI_RLE8 ? 8 : 4) && h.biSizeImage != 0;
        default:
            return false;
    }
}

// The DIBs GetDIBits copies out to.
inline bool CopyOutFormat(const BITMAPINFO* info, std::uint32_t usage) {
    if (info == nullptr || usage != DIB_RGB_COLORS) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (!IsStoredBitCount(h.biBitCount) && h.biBitCount != 32) return false;
    return h.biCompression == BI_RGB && h.biWidth >= 0 && h.biHeight != INT_MIN;
}

// Up to count colours of the palette selected into a DC.
using SelectedColors = std::function<std::vector<RGBQUAD>(std::size_t count)>;

// GetDIBits once the bitmap is found and its pixels are final, for a format CopyOutFormat takes:
// own is the bitmap's colour table, selected is empty when the DC has no palette.
int CopyOutDib(const TSurface& surface, std::span<const RGBQUAD> own, const SelectedColors& selected,
               std::uint32_t start, std::uint32_t lines, void* bits, BITMAPINFO& info);

}  // namespace gdi

}  // namespace px
