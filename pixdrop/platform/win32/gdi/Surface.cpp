// Pixels of a DC, read, set and filled by the system. On a palette surface the nearest table
// colour is chosen here, as a surface's own pixels in memory choose it, so that every pixel
// written gets the same index whoever writes it.

#include "pixdrop/platform/win32/gdi/GdiState.h"
// Last: the system header's macros would rename the declarations above.
#include "pixdrop/platform/win32/Windows.h"

namespace px {

using namespace gdi;

namespace {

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

COLORREF GetPixel(HDC dc, int x, int y) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const gdi::Dc* found = Find<gdi::Dc>(table, dc);
    if (found == nullptr || found->screen) return kNoColor;
    return AsStored(SurfaceOf(table, dc), ::GetPixel(SysDc(dc), x, y));
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const gdi::Dc* found = Find<gdi::Dc>(table, dc);
    if (found == nullptr) return kNoColor;
    if (found->screen) return color & 0xFFFFFF;
    const TSurface* surface = SurfaceOf(table, dc);
    // Outside the surface nothing is set, which not every system reports.
    if (surface != nullptr && !Inside(*surface, x, y)) return kNoColor;
    return AsStored(surface, ::SetPixel(SysDc(dc), x, y, Mapped(surface, color)));
}

bool FillRectColor(HDC dc, int left, int top, int right, int bottom, COLORREF color) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const gdi::Dc* found = Find<gdi::Dc>(table, dc);
    if (found == nullptr) return false;
    if (found->screen || left >= right || top >= bottom) return true;
    const HBRUSH brush = ::CreateSolidBrush(Mapped(SurfaceOf(table, dc), color));
    if (brush == nullptr) return false;
    const ::RECT rect{left, top, right, bottom};
    const bool filled = ::FillRect(SysDc(dc), &rect, brush) != 0;
    ::DeleteObject(brush);
    return filled;
}

}  // namespace px
