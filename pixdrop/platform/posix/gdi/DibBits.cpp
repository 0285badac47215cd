// GetDIBits: the bitmap and the palette of the DC found in the table; the rows and the colour
// table are copied out as on every system.

#include <algorithm>
#include <vector>

#include "pixdrop/platform/posix/gdi/GdiInternal.h"

namespace px {

using namespace gdi;

int GetDIBits(HDC dc, HBITMAP bitmap, std::uint32_t start, std::uint32_t lines, void* bits, BITMAPINFO* info,
              std::uint32_t usage) {
    if (!CopyOutFormat(info, usage)) return 0;
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const Bitmap* found = Find<Bitmap>(table, bitmap);
    const Dc* context = Find<Dc>(table, dc);
    if (found == nullptr || (dc != 0 && context == nullptr)) return 0;
    const Palette* palette = context == nullptr ? nullptr : Find<Palette>(table, context->palette);
    SelectedColors selected;
    if (palette != nullptr)
        selected = [palette](std::size_t full) {
            std::vector<RGBQUAD> colors;
            const std::size_t count = std::min(full, palette->entries.size());
            for (std::size_t i = 0; i < count; ++i) {
                const PALETTEENTRY& e = palette->entries[i];
                colors.push_back({e.peBlue, e.peGreen, e.peRed, 0});
            }
            return colors;
        };
    return CopyOutDib(found->surface, found->colors, selected, start, lines, bits, *info);
}

}  // namespace px
