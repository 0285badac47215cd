// Pixels of a DC: read, set and filled on the surface of its bitmap.

#include <algorithm>

#include "pixdrop/platform/posix/gdi/GdiInternal.h"

namespace px {

using namespace gdi;

// Every call here takes the table's lock before looking up the DC and holds it until it returns,
// so the surface pointer is used only under the lock. The writers look up the DC separately from
// its surface: an unknown handle fails, while a DC without a surface counts as done.
COLORREF GetPixel(HDC dc, int x, int y) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const TSurface* surface = SurfaceOf(table, dc);
    return surface == nullptr ? kNoColor : surface->Get(x, y);
}

// The result is read back after the store, so it is the colour the surface holds, not necessarily
// the one asked for.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    if (Find<Dc>(table, dc) == nullptr) return kNoColor;
    const TSurface* surface = SurfaceOf(table, dc);
    if (surface == nullptr) return color & 0xFFFFFF;
    if (!Inside(*surface, x, y)) return kNoColor;
    surface->Set(x, y, color);
    return surface->Get(x, y);
}

// Right and bottom are exclusive: left -5 and right 3 fill columns 0 to 2. An empty or inverted
// rectangle draws nothing and still succeeds.
bool FillRectColor(HDC dc, int left, int top, int right, int bottom, COLORREF color) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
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
            for (int x = left; x < right; ++x) StorePixel<depth>(row, x, index, color);
        }
    };
    // StorePixel needs the depth as a template argument, so the run-time bitCount is turned into a
    // constant here, once, outside the loops.
    WithDepth(kFileDepths, surface->bitCount, fill, [] {});
    return true;
}

}  // namespace px
