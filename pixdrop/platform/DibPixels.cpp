// A surface's pixels in memory: the nearest colour, a pixel and a row read and written, and the
// rows and colour table a bitmap is copied out with.

#include "pixdrop/platform/DibPixels.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace px {

namespace gdi {

// Compares squared distances in red, green and blue; the largest, 3 * 255 * 255 = 195075, fits an
// int. The strict comparison keeps the first of equal entries. An empty table gives 0, and the
// result is one byte, so a table may hold at most 256 entries.
std::uint8_t Nearest(std::span<const RGBQUAD> colors, COLORREF c) {
    const int r = Red(c), g = Green(c), b = Blue(c);
    std::size_t best = 0;
    int bestDistance = INT_MAX;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const int dr = colors[i].rgbRed - r, dg = colors[i].rgbGreen - g, db = colors[i].rgbBlue - b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
            if (distance == 0) break;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// Black and white; the 16 standard colours; those again, a 6 x 6 x 6 cube and a ramp of 24 greys.
std::vector<RGBQUAD> DefaultColors(int bits) {
    // These are COLORREFs with red in the low byte, so 0x000080 is dark red; ToQuad puts the
    // channels in table order.
    static constexpr COLORREF kStandard[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                               0x808000, 0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF,
                                               0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    std::vector<RGBQUAD> colors;
    if (bits == 1) return {ToQuad(0x000000), ToQuad(0xFFFFFF)};
    for (const COLORREF c : kStandard) colors.push_back(ToQuad(c));
    if (bits == 4) return colors;
    // Steps of 51 spread 0..5 over 0..255. With the 16 standard colours and 24 greys the table has
    // 16 + 216 + 24 = 256 entries, just what 8 bits can address.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                colors.push_back({static_cast<std::uint8_t>(51 * b), static_cast<std::uint8_t>(51 * g),
                                  static_cast<std::uint8_t>(51 * r), 0});
    for (int i = 0; i < 24; ++i) {
        // The greys run from 8 to 238 in steps of 10; black and white are already in the table.
        const auto v = static_cast<std::uint8_t>(8 + 10 * i);
        colors.push_back({v, v, v, 0});
    }
    return colors;
}

template <int Bits>
void ReadRowAs(const TSurface& surface, std::int32_t y, std::int32_t count, COLORREF* out) {
    const std::uint8_t* row = surface.Row(y);
    for (std::int32_t x = 0; x < count; ++x) out[x] = ReadPixel<Bits>(row, x, surface.colors);
}

void ReadRow(const TSurface& surface, std::int32_t y, std::int32_t count, COLORREF* out) {
    // The depth is chosen once a row, so the pixel loop runs with it fixed at compile time.
    WithDepth(
        kFileDepths, surface.bitCount, [&](auto depth) { ReadRowAs<depth>(surface, y, count, out); },
        [&] { std::fill_n(out, count, COLORREF{0}); });
}

// Settles the size, fills the colour table and header of info, then copies rows if bits is given.
// Each output row is cleared first, then filled either by moving indices unchanged or by reading
// colours and storing them in the requested depth.
int CopyOutDib(const TSurface& surface, std::span<const RGBQUAD> own, const SelectedColors& selected,
               std::uint32_t start, std::uint32_t lines, void* bits, BITMAPINFO& info) {
    BITMAPINFOHEADER& h = info.bmiHeader;
    const int bitCount = h.biBitCount;
    // A DIB of no stated size takes the bitmap's; one of another size gets the part that overlaps.
    const std::int32_t width = h.biWidth != 0 ? h.biWidth : surface.width;
    const std::int32_t height = h.biHeight != 0 ? std::abs(h.biHeight) : surface.height;
    // The sign of biHeight gives the row order and is restored in the header below; an unstated
    // height of 0 counts as bottom-up.
    const bool bottomUp = h.biHeight >= 0;
    const std::int64_t stride = RowBytes(width, bitCount);
    // Keeps stride * height within the 32 bits of biSizeImage, before info is changed. At height
    // 1000 a row may take at most 4294967 bytes.
    if (stride > static_cast<std::int64_t>(UINT32_MAX / static_cast<std::uint32_t>(height))) return 0;

    std::vector<RGBQUAD> colors;
    bool sameIndices = false;
    if (IsPaletteBitCount(bitCount)) {
        const std::size_t full = PaletteSize(bitCount);
        if (surface.bitCount == bitCount && !own.empty()) {
            colors.assign(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(std::min(full, own.size())));
            // With the same depth and the bitmap's own table, an index means the same colour on
            // both sides, so no colour search is needed.
            sameIndices = true;
        } else if (selected) {
            colors = selected(full);
        } else {
            colors = DefaultColors(bitCount);
        }
        std::copy(colors.begin(), colors.end(), info.bmiColors);
    }
    h.biSize = kInfoHeaderBytes;
    h.biWidth = width;
    h.biHeight = bottomUp ? height : -height;
    h.biPlanes = 1;
    h.biSizeImage = static_cast<std::uint32_t>(stride * height);
    h.biClrUsed = static_cast<std::uint32_t>(colors.size());
    h.biClrImportant = 0;
    // Without a buffer the call is a query: the header and colour table are filled by now, and no
    // pixels are copied.
    if (bits == nullptr) return surface.height;
    if (start >= static_cast<std::uint32_t>(height)) return 0;

    const auto count =
        static_cast<std::int32_t>(std::min<std::uint32_t>(lines, static_cast<std::uint32_t>(height) - start));
    const std::int32_t columns = std::min(width, surface.width);
    std::vector<COLORREF> row(static_cast<std::size_t>(columns));
    std::optional<NearestCache> nearest;
    // The cache keeps a view of colors, not a copy, so the vector must stay unchanged while rows
    // are copied.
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
        // Clears the padding and the columns beyond the surface's width, which copyRow does not
        // write.
        std::memset(out, 0, static_cast<std::size_t>(stride));
        const std::int64_t dibRow = std::int64_t{start} + i;
        // For a bottom-up DIB of height 10, row 0 comes from picture row 9.
        const std::int64_t y = bottomUp ? height - 1 - dibRow : dibRow;
        // Rows the surface does not have stay zero, yet they count in the returned number.
        if (y >= surface.height || surface.bits == nullptr) continue;
        const auto pictureRow = static_cast<std::int32_t>(y);
        WithDepth(
            kFileDepths, bitCount, [&](auto depth) { copyRow(depth, out, pictureRow); }, [] {});
    }
    return count;
}

}  // namespace gdi

using namespace gdi;

COLORREF TSurface::Get(std::int32_t x, std::int32_t y) const {
    if (!Inside(*this, x, y)) return kNoColor;
    const std::uint8_t* row = Row(y);
    return WithDepth(
        kFileDepths, bitCount, [&](auto depth) { return ReadPixel<depth>(row, x, colors); },
        [] { return COLORREF{0}; });
}

void TSurface::Set(std::int32_t x, std::int32_t y, COLORREF color) const {
    if (!Inside(*this, x, y)) return;
    // For direct colour depths the index is 0 and StorePixel ignores it.
    const std::uint8_t index = IndexFor(*this, color);
    WithDepth(
        kFileDepths, bitCount, [&](auto depth) { StorePixel<depth>(Row(y), x, index, color); }, [] {});
}

}  // namespace px
