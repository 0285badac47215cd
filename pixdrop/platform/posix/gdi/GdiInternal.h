#pragma once

// What the rooms of the software device layer share: the one table of palettes, bitmaps and
// device contexts; the pixel rules of a surface are DibPixels.h's. Objects.cpp keeps the objects, Surface.cpp
// reads and writes pixels, Stretch.cpp draws a DIB onto a device context and DibBits.cpp copies a
// bitmap out as a DIB.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/platform/DibPixels.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/HandleTable.h"

namespace px::gdi {

struct Palette {
    std::vector<PALETTEENTRY> entries;
    int selections = 0;  // DCs holding it
};

struct Bitmap {
    TSurface surface;
    std::vector<RGBQUAD> colors;
    std::vector<std::uint8_t> pixels;  // when the bitmap owns its memory
    void* view = nullptr;              // when its memory is a section's
    HDC selectedInto = 0;
    HDC owner = 0;  // set on a DC's default bitmap: it lives and dies with that DC
};

struct Dc {
    bool memory = false;
    HBITMAP bitmap = 0;
    HBITMAP defaultBitmap = 0;
    HPALETTE palette = 0;
    int stretchMode = BLACKONWHITE;
};

using Object = std::variant<Palette, Bitmap, Dc>;

// An object never moves while it lives, which lets DCSurface hand out a pointer into a bitmap.
using GdiTable = HandleTable<Object, HGDIOBJ>;

GdiTable& Table();

// These ask for the table lock held, as Find<T>(table, handle) does.
HGDIOBJ Add(GdiTable& table, Object object);

// The surface of the bitmap selected into dc, or nullptr.
const TSurface* SurfaceOf(GdiTable& table, HDC dc);

}  // namespace px::gdi
