// Pixels of a surface: reading and writing one, finding the nearest table colour, filling.

#include <climits>

#include "platform/gdi/GdiInternal.h"

namespace px {

namespace gdi {

// Compares squared distances over the three channels, at most 3 * 255 * 255 = 195075, so an int
// holds them. Grey 0x808080 against black and white gives 49152 and 48387, so white wins. Equal
// distances keep the lower index, and an empty table gives 0.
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
    // Fits a byte while the table has at most 256 entries, which Reachable ensures for depths up
    // to 8 bits.
    return static_cast<std::uint8_t>(best);
}

template <int Bits>
void ReadRowAs(const TSurface& surface, std::int32_t y, std::int32_t count, COLORREF* out) {
    const std::uint8_t* row = surface.Row(y);
    for (std::int32_t x = 0; x < count; ++x) out[x] = ReadPixel<Bits>(row, x, surface.colors);
}

// Unlike TSurface::Get this tests no bounds: y and count must lie within the surface and out must
// have room for count colours. An unknown depth yields black.
void ReadRow(const TSurface& surface, std::int32_t y, std::int32_t count, COLORREF* out) {
    switch (surface.bitCount) {
        case 1:
            return ReadRowAs<1>(surface, y, count, out);
        case 4:
            return ReadRowAs<4>(surface, y, count, out);
        case 8:
            return ReadRowAs<8>(surface, y, count, out);
        case 16:
            return ReadRowAs<16>(surface, y, count, out);
        case 24:
            return ReadRowAs<24>(surface, y, count, out);
        case 32:
            return ReadRowAs<32>(surface, y, count, out);
        default:
            std::fill_n(out, count, COLORREF{0});
    }
}

}  // namespace gdi

using namespace gdi;

namespace {

bool Inside(const TSurface& surface, int x, int y) {
    return surface.bits != nullptr && x >= 0 && y >= 0 && x < surface.width && y < surface.height;
}

// A palette depth stores index, the nearest table colour that the caller found once; the others
// store the colour itself.
void Store(std::uint8_t* row, std::int32_t x, int bitCount, std::uint8_t index, COLORREF color) {
    switch (bitCount) {
        case 1:
        case 4:
        case 8:
            PutIndex(row, x, bitCount, index);
            break;
        case 16:
            StoreRgb<16>(row, x, color);
            break;
        case 24:
            StoreRgb<24>(row, x, color);
            break;
        case 32:
            StoreRgb<32>(row, x, color);
            break;
        default:
            break;
    }
}

}  // namespace

// Outside the surface, or without pixel memory, the answer is kNoColor; its top byte is set, so no
// stored colour can equal it.
COLORREF TSurface::Get(std::int32_t x, std::int32_t y) const {
    if (!Inside(*this, x, y)) return kNoColor;
    const std::uint8_t* row = Row(y);
    switch (bitCount) {
        case 1:
            return ReadPixel<1>(row, x, colors);
        case 4:
            return ReadPixel<4>(row, x, colors);
        case 8:
            return ReadPixel<8>(row, x, colors);
        case 16:
            return ReadPixel<16>(row, x, colors);
        case 24:
            return ReadPixel<24>(row, x, colors);
        case 32:
            return ReadPixel<32>(row, x, colors);
        default:
            return 0;
    }
}

// Const because only the memory behind bits changes. On a palette depth each call searches the
// table, which is why FillRectColor looks the index up once instead of calling this for each
// pixel.
void TSurface::Set(std::int32_t x, std::int32_t y, COLORREF color) const {
    if (!Inside(*this, x, y)) return;
    Store(Row(y), x, bitCount, bitCount <= 8 ? Nearest(Reachable(*this), color) : 0, color);
}

COLORREF GetPixel(HDC dc, int x, int y) {
    GdiTable& table = Table();
    // Flushing first brings in what a painter still holds, so the pixel read is the one last
    // drawn.
    const auto lock = LockFlushed(dc);
    const TSurface* surface = SurfaceOf(table, dc);
    return surface == nullptr ? kNoColor : surface->Get(x, y);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
    GdiTable& table = Table();
    const auto lock = LockFlushed(dc);
    if (Find<Dc>(table, dc) == nullptr) return kNoColor;
    const TSurface* surface = SurfaceOf(table, dc);
    if (surface == nullptr) return color & 0xFFFFFF;
    if (!Inside(*surface, x, y)) return kNoColor;
    surface->Set(x, y, color);
    // Reads back what the format could keep: at 16 bits 0x123456 loses three low bits per channel
    // and returns as 0x103050.
    return surface->Get(x, y);
}

bool FillRectColor(HDC dc, int left, int top, int right, int bottom, COLORREF color) {
    GdiTable& table = Table();
    const auto lock = LockFlushed(dc);
    if (Find<Dc>(table, dc) == nullptr) return false;
    const TSurface* surface = SurfaceOf(table, dc);
    if (surface == nullptr || surface->bits == nullptr) return true;
    // Clipped to the surface with right and bottom exclusive: left -5 and right 3 fill columns 0
    // to 2. An empty or reversed rectangle draws nothing and still succeeds.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, surface->width);
    bottom = std::min(bottom, surface->height);
    if (left >= right || top >= bottom) return true;
    const std::uint8_t index = surface->bitCount <= 8 ? Nearest(Reachable(*surface), color) : 0;
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* row = surface->Row(y);
        for (int x = left; x < right; ++x) Store(row, x, surface->bitCount, index, color);
    }
    return true;
}

}  // namespace px
