// GetDIBits: a bitmap's rows copied out as a DIB, with the colour table the DIB gets. Every bitmap
// here is a DIB section, so the rows are read from its memory once the system has finished
// drawing into it; the system's own copy would pick its table by rules of its own.

#include <climits>
#include <cstdlib>
#include <cstring>

#include "pixdrop/platform/win32/gdi/GdiState.h"
// Last: the system header's macros would rename the declarations above.
#include "pixdrop/platform/win32/Windows.h"

namespace px {

using namespace gdi;

namespace {

RGBQUAD ToQuad(COLORREF c) { return {Blue(c), Green(c), Red(c), 0}; }

// The tables a DIB gets when neither its bitmap nor its DC offers one: black and white; the 16
// standard colours; those again, a 6 x 6 x 6 cube and a ramp of 24 greys.
std::vector<RGBQUAD> DefaultColors(int bits) {
    static constexpr COLORREF kStandard[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                               0x808000, 0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF,
                                               0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    std::vector<RGBQUAD> colors;
    if (bits == 1) return {ToQuad(0x000000), ToQuad(0xFFFFFF)};
    for (const COLORREF c : kStandard) colors.push_back(ToQuad(c));
    if (bits == 4) return colors;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                colors.push_back({static_cast<std::uint8_t>(51 * b), static_cast<std::uint8_t>(51 * g),
                                  static_cast<std::uint8_t>(51 * r), 0});
    for (int i = 0; i < 24; ++i) {
        const auto v = static_cast<std::uint8_t>(8 + 10 * i);
        colors.push_back({v, v, v, 0});
    }
    return colors;
}

template <int Bits>
void StoreColor(std::uint8_t* row, std::int32_t x, COLORREF c) {
    std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * (Bits / 8);
    p[0] = Blue(c);
    p[1] = Green(c);
    p[2] = Red(c);
    if constexpr (Bits == 32) p[3] = 0;
}

}  // namespace

int GetDIBits(HDC dc, HBITMAP bitmap, std::uint32_t start, std::uint32_t lines, void* bits, BITMAPINFO* info,
              std::uint32_t usage) {
    if (info == nullptr || usage != DIB_RGB_COLORS) return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    const int bitCount = h.biBitCount;
    if (!IsStoredBitCount(bitCount) && bitCount != 32) return 0;
    if (h.biCompression != BI_RGB || h.biWidth < 0 || h.biHeight == INT_MIN) return 0;

    Registry& registry = Objects();
    const auto lock = LockFlushedBitmap(bitmap);
    const Bitmap* found = registry.Find<Bitmap>(bitmap);
    const gdi::Dc* context = registry.Find<gdi::Dc>(dc);
    if (found == nullptr || (dc != 0 && context == nullptr)) return 0;
    const TSurface& surface = found->surface;
    ::GdiFlush();

    // A DIB of no stated size takes the bitmap's; one of another size gets the part that overlaps.
    const std::int32_t width = h.biWidth != 0 ? h.biWidth : surface.width;
    const std::int32_t height = h.biHeight != 0 ? std::abs(h.biHeight) : surface.height;
    const bool bottomUp = h.biHeight >= 0;
    const std::int64_t stride = RowBytes(width, bitCount);
    if (stride > static_cast<std::int64_t>(UINT32_MAX / static_cast<std::uint32_t>(height))) return 0;

    std::vector<RGBQUAD> colors;
    bool sameIndices = false;
    if (IsPaletteBitCount(bitCount)) {
        const std::size_t full = PaletteSize(bitCount);
        const HPALETTE selected = context == nullptr ? 0 : context->palette;
        if (surface.bitCount == bitCount && !found->colors.empty()) {
            colors.assign(found->colors.begin(), found->colors.begin() + std::min(full, found->colors.size()));
            sameIndices = true;
        } else if (selected != 0) {
            std::vector<::PALETTEENTRY> entries(full);
            const UINT count =
                ::GetPaletteEntries(reinterpret_cast<::HPALETTE>(selected), 0, static_cast<UINT>(full), entries.data());
            for (UINT i = 0; i < count; ++i)
                colors.push_back({entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0});
        } else {
            colors = DefaultColors(bitCount);
        }
        std::copy(colors.begin(), colors.end(), info->bmiColors);
    }
    h.biSize = kInfoHeaderBytes;
    h.biWidth = width;
    h.biHeight = bottomUp ? height : -height;
    h.biPlanes = 1;
    h.biSizeImage = static_cast<std::uint32_t>(stride * height);
    h.biClrUsed = static_cast<std::uint32_t>(colors.size());
    h.biClrImportant = 0;
    if (bits == nullptr) return surface.height;
    if (start >= static_cast<std::uint32_t>(height)) return 0;

    const auto count =
        static_cast<std::int32_t>(std::min<std::uint32_t>(lines, static_cast<std::uint32_t>(height) - start));
    const std::int32_t columns = std::min(width, surface.width);
    std::vector<COLORREF> row(static_cast<std::size_t>(columns));
    const auto copyRow = [&](auto depth, std::uint8_t* out, std::int32_t y) {
        if constexpr (IsPaletteBitCount(depth)) {
            if (sameIndices) {
                const std::uint8_t* in = surface.Row(y);
                for (std::int32_t x = 0; x < columns; ++x) PutIndex<depth>(out, x, GetIndex<depth>(in, x));
            } else {
                ReadRow(surface, y, columns, row.data());
                COLORREF last = kNoColor;
                std::uint8_t index = 0;
                for (std::int32_t x = 0; x < columns; ++x) {
                    const COLORREF c = row[static_cast<std::size_t>(x)];
                    if (c != last) index = Nearest(colors, last = c);
                    PutIndex<depth>(out, x, index);
                }
            }
        } else {
            ReadRow(surface, y, columns, row.data());
            for (std::int32_t x = 0; x < columns; ++x) StoreColor<depth>(out, x, row[static_cast<std::size_t>(x)]);
        }
    };
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t* out = static_cast<std::uint8_t*>(bits) + stride * i;
        std::memset(out, 0, static_cast<std::size_t>(stride));
        const std::int64_t dibRow = std::int64_t{start} + i;
        const std::int64_t y = bottomUp ? height - 1 - dibRow : dibRow;
        if (y >= surface.height || surface.bits == nullptr) continue;
        WithDepth(
            kStoredDepths, bitCount, [&](auto depth) { copyRow(depth, out, static_cast<std::int32_t>(y)); },
            [&] { copyRow(Depth<32>{}, out, static_cast<std::int32_t>(y)); });
    }
    return count;
}

}  // namespace px
