// Pixels: a surface's own, read and written in memory for painting backends, and a DC's, read,
// set and filled by the system; on a palette surface the nearest table colour is chosen here, so
// that every pixel written gets the same index whoever writes it.

#include <climits>

#include "pixdrop/platform/win32/gdi/GdiState.h"
// Last: the system header's macros would rename the declarations above.
#include "pixdrop/platform/win32/Windows.h"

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

}  // namespace gdi

using namespace gdi;

namespace {

bool Inside(const TSurface& surface, int x, int y) {
    return surface.bits != nullptr && x >= 0 && y >= 0 && x < surface.width && y < surface.height;
}

template <int Bits>
void Store(std::uint8_t* row, std::int32_t x, std::uint8_t index, COLORREF c) {
    if constexpr (IsPaletteBitCount(Bits)) {
        PutIndex<Bits>(row, x, index);
    } else if constexpr (Bits == 16) {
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

// The colour the system is asked for: on a palette surface the table's own nearest colour, which
// it then finds exactly.
COLORREF Mapped(const TSurface* surface, COLORREF color) {
    color &= 0xFFFFFF;
    if (surface == nullptr || !IsPaletteBitCount(surface->bitCount)) return color;
    const std::span<const RGBQUAD> table = Reachable(*surface);
    return table.empty() ? color : QuadColor(table[Nearest(table, color)]);
}

::HDC SysDc(HDC dc) { return reinterpret_cast<::HDC>(dc); }

// A 5-bit channel reads back with its low bits 0, as every DIB reader of the library has it; the
// system may copy its high bits down into them.
COLORREF AsStored(const TSurface* surface, COLORREF c) {
    return surface != nullptr && surface->bitCount == 16 && c != kNoColor ? c & 0xF8F8F8 : c;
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
    const std::uint8_t index = IsPaletteBitCount(bitCount) ? Nearest(Reachable(*this), color) : 0;
    WithDepth(
        kFileDepths, bitCount, [&](auto depth) { Store<depth>(Row(y), x, index, color); }, [] {});
}

COLORREF GetPixel(HDC dc, int x, int y) {
    Registry& registry = Objects();
    const auto lock = LockFlushed(dc);
    const gdi::Dc* found = registry.Find<gdi::Dc>(dc);
    if (found == nullptr || found->screen) return kNoColor;
    return AsStored(SurfaceOf(registry, dc), ::GetPixel(SysDc(dc), x, y));
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
    Registry& registry = Objects();
    const auto lock = LockFlushed(dc);
    const gdi::Dc* found = registry.Find<gdi::Dc>(dc);
    if (found == nullptr) return kNoColor;
    if (found->screen) return color & 0xFFFFFF;
    const TSurface* surface = SurfaceOf(registry, dc);
    // Outside the surface nothing is set, which not every system reports.
    if (surface != nullptr && !Inside(*surface, x, y)) return kNoColor;
    return AsStored(surface, ::SetPixel(SysDc(dc), x, y, Mapped(surface, color)));
}

bool FillRectColor(HDC dc, int left, int top, int right, int bottom, COLORREF color) {
    Registry& registry = Objects();
    const auto lock = LockFlushed(dc);
    const gdi::Dc* found = registry.Find<gdi::Dc>(dc);
    if (found == nullptr) return false;
    if (found->screen || left >= right || top >= bottom) return true;
    const HBRUSH brush = ::CreateSolidBrush(Mapped(SurfaceOf(registry, dc), color));
    if (brush == nullptr) return false;
    const ::RECT rect{left, top, right, bottom};
    const bool filled = ::FillRect(SysDc(dc), &rect, brush) != 0;
    ::DeleteObject(brush);
    return filled;
}

}  // namespace px
