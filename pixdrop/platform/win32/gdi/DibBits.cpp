// GetDIBits: a bitmap's rows copied out as a DIB, with the colour table the DIB gets. Every bitmap
// here is a DIB section, so the rows are read from its memory once the system has finished
// drawing into it; the system's own copy would pick its table by rules of its own.

#include <vector>

#include "pixdrop/platform/win32/gdi/GdiState.h"
// Last: the system header's macros would rename the declarations above.
#include "pixdrop/platform/win32/Windows.h"

namespace px {

using namespace gdi;

int GetDIBits(HDC dc, HBITMAP bitmap, std::uint32_t start, std::uint32_t lines, void* bits, BITMAPINFO* info,
              std::uint32_t usage) {
    if (!CopyOutFormat(info, usage)) return 0;
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const Bitmap* found = Find<Bitmap>(table, bitmap);
    const gdi::Dc* context = Find<gdi::Dc>(table, dc);
    if (found == nullptr || (dc != 0 && context == nullptr)) return 0;
    ::GdiFlush();
    const HPALETTE palette = context == nullptr ? 0 : context->palette;
    SelectedColors selected;
    if (palette != 0)
        selected = [palette](std::size_t full) {
            std::vector<::PALETTEENTRY> entries(full);
            const UINT count =
                ::GetPaletteEntries(reinterpret_cast<::HPALETTE>(palette), 0, static_cast<UINT>(full), entries.data());
            std::vector<RGBQUAD> colors;
            for (UINT i = 0; i < count; ++i)
                colors.push_back({entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0});
            return colors;
        };
    return CopyOutDib(found->surface, found->colors, selected, start, lines, bits, *info);
}

}  // namespace px
