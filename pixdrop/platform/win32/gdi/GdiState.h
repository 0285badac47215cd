#pragma once

// What the real device layer needs beside the system's own objects: which handles this program
// made and how they relate (what is selected where, which DC owns which default bitmap), so that
// deleting a selected object or selecting a bitmap into a second DC fails as it does in software,
// and the surface of every bitmap, which all are DIB sections. Included before <windows.h>.

#include <algorithm>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/platform/DibPixels.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/HandleTable.h"

namespace px::gdi {

struct Palette {
    int selections = 0;  // DCs holding it
};

struct Bitmap {
    TSurface surface;  // never moves while the bitmap lives: DCSurface hands out its address
    std::vector<RGBQUAD> colors;
    void* view = nullptr;  // the section view that keeps the memory while the bitmap lives
    HDC selectedInto = 0;
    HDC owner = 0;  // set on a DC's default bitmap: it lives and dies with that DC
};

struct Dc {
    bool memory = false;
    bool screen = false;  // the screen DC draws nothing
    HBITMAP bitmap = 0;
    HBITMAP defaultBitmap = 0;
    HPALETTE palette = 0;
    HPALETTE systemPalette = 0;  // what the system had selected before the first SelectPalette
};

using Object = std::variant<Palette, Bitmap, Dc>;

// The system's handles, each kept with what this program knows of it; found by Find<T>(table, handle).
using GdiTable = HandleTable<Object, HGDIOBJ>;

GdiTable& Table();

// The surface of the bitmap selected into dc, or nullptr; asks for the lock held.
const TSurface* SurfaceOf(GdiTable& table, HDC dc);

}  // namespace px::gdi
