// GetDIBits: a bitmap's rows copied out as a DIB, with the colour table the DIB gets.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "pixdrop/platform/posix/gdi/GdiInternal.h"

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

}  // namespace

int GetDIBits(HDC dc, HBITMAP bitmap, std::uint32_t start, std::uint32_t lines, void* bits, BITMAPINFO* info,
              std::uint32_t usage) {
    if (info == nullptr || usage != DIB_RGB_COLORS) return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    const int bitCount = h.biBitCount;
    if (!IsStoredBitCount(bitCount) && bitCount != 32) return 0;
    if (h.biCompression != BI_RGB || h.biWidth < 0 || h.biHeight == INT_MIN) return 0;

    GdiTable& table = Table();
    const auto lock = LockFlushedBitmap(bitmap);
    const Bitmap* found = Find<Bitmap>(table, bitmap);
    const Dc* context = Find<Dc>(table, dc);
    if (found == nullptr || (dc != 0 && context == nullptr)) return 0;
    const TSurface& surface = found->surface;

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
        const Palette* selected = context == nullptr ? nullptr : Find<Palette>(table, context->palette);
        if (surface.bitCount == bitCount && !found->colors.empty()) {
            colors.assign(found->colors.begin(), found->colors.begin() + std::min(full, found->colors.size()));
            sameIndices = true;
        } else if (selected != nullptr) {
            const std::size_t count = std::min(full, selected->entries.size());
            for (std::size_t i = 0; i < count; ++i) {
                const PALETTEENTRY& e = selected->entries[i];
                colors.push_back({e.peBlue, e.peGreen, e.peRed, 0});
            }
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
    std::optional<NearestCache> nearest;
    if (IsPaletteBitCount(bitCount) && !sameIndices) nearest.emplace(colors);
    const auto copyRow = [&](auto depth, std::uint8_t* out, std::int32_t pictureRow) {
        if constexpr (IsPaletteBitCount(depth)) {
            if (sameIndices) {
                const std::uint8_t* in = surface.Row(pictureRow);
                for (std::int32_t x = 0; x < columns; ++x) PutIndex<depth>(out, x, GetIndex<depth>(in, x));
                return;
            }
        }
        ReadRow(surface, pictureRow, columns, row.data());
        for (std::int32_t x = 0; x < columns; ++x) {
            const COLORREF c = row[static_cast<std::size_t>(x)];
            if constexpr (IsPaletteBitCount(depth))
                PutIndex<depth>(out, x, (*nearest)(c));
            else
                StoreRgb<depth>(out, x, c);
        }
    };
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t* out = static_cast<std::uint8_t*>(bits) + stride * i;
        std::memset(out, 0, static_cast<std::size_t>(stride));
        const std::int64_t dibRow = std::int64_t{start} + i;
        const std::int64_t y = bottomUp ? height - 1 - dibRow : dibRow;
        if (y >= surface.height || surface.bits == nullptr) continue;
        const auto pictureRow = static_cast<std::int32_t>(y);
        WithDepth(
            kFileDepths, bitCount, [&](auto depth) { copyRow(depth, out, pictureRow); }, [] {});
    }
    return count;
}

}  // namespace px
