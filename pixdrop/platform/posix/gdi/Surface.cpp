// Pixels of a surface: reading and writing one, finding the nearest table colour, filling.

#include <climits>

#include "pixdrop/platform/posix/gdi/GdiInternal.h"

namespace px {

namespace gdi {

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

template <int Bits>
void ReadRowAs(const TSurface& surface, std::int32_t y, std::int32_t count, COLORREF* out) {
    const std::uint8_t* row = surface.Row(y);
    for (std::int32_t x = 0; x < count; ++x) out[x] = ReadPixel<Bits>(row, x, surface.colors);
}

void ReadRow(const TSurface& surface, std::int32_t y, std::int32_t count, COLORREF* out) {
    WithDepth(
        kFileDepths, surface.bitCount, [&](auto depth) { ReadRowAs<depth>(surface, y, count, out); },
        [&] { std::fill_n(out, count, COLORREF{0}); });
}

}  // namespace gdi

using namespace gdi;

namespace {

bool Inside(const TSurface& surface, int x, int y) {
    return surface.bits != nullptr && x >= 0 && y >= 0 && x < surface.width && y < surface.height;
}

// A palette depth stores index, the nearest table colour that the caller found once; the others
// store the colour itself.
template <int Bits>
void Store(std::uint8_t* row, std::int32_t x, std::uint8_t index, COLORREF color) {
    if constexpr (IsPaletteBitCount(Bits))
        PutIndex<Bits>(row, x, index);
    else
        StoreRgb<Bits>(row, x, color);
}

// The nearest table colour for a palette depth, found once for all the pixels it goes to.
std::uint8_t IndexFor(const TSurface& surface, COLORREF color) {
    return IsPaletteBitCount(surface.bitCount) ? Nearest(Reachable(surface), color) : 0;
}

}  // namespace

COLORREF TSurface::Get(std::int32_t x, std::int32_t y) const {
    if (!Inside(*this, x, y)) return kNoColor;
    const std::uint8_t* row = Row(y);
    return WithDepth(
        kFileDepths, bitCount, [&](auto depth) { return ReadPixel<depth>(row, x, colors); },
        [] { return COLORREF{0}; });
}

void TSurface::Set(std::int32_t x, std::int32_t y, COLORREF color) const {
    if (!Inside(*this, x, y)) return;
    const std::uint8_t index = IndexFor(*this, color);
    WithDepth(
        kFileDepths, bitCount, [&](auto depth) { Store<depth>(Row(y), x, index, color); }, [] {});
}

COLORREF GetPixel(HDC dc, int x, int y) {
    GdiTable& table = Table();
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
    return surface->Get(x, y);
}

bool FillRectColor(HDC dc, int left, int top, int right, int bottom, COLORREF color) {
    GdiTable& table = Table();
    const auto lock = LockFlushed(dc);
    if (Find<Dc>(table, dc) == nullptr) return false;
    const TSurface* surface = SurfaceOf(table, dc);
    if (surface == nullptr || surface->bits == nullptr) return true;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, surface->width);
    bottom = std::min(bottom, surface->height);
    if (left >= right || top >= bottom) return true;
    const std::uint8_t index = IndexFor(*surface, color);
    const auto fill = [&](auto depth) {
        for (int y = top; y < bottom; ++y) {
            std::uint8_t* row = surface->Row(y);
            for (int x = left; x < right; ++x) Store<depth>(row, x, index, color);
        }
    };
    WithDepth(kFileDepths, surface->bitCount, fill, [] {});
    return true;
}

}  // namespace px
