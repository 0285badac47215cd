#pragma once

// A small graphics device interface: palettes, device contexts, bitmaps and DIB sections behind
// opaque handles, and the stretching copy that draws a DIB onto a device context. On Linux it is
// done in software, free of any window system (a device context draws onto the bitmap selected
// into it); on Windows the calls go to the system's own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pixdrop/platform/WinTypes.h"

namespace px {

using HGDIOBJ = std::uintptr_t;  // 0 is always "none"
using HDC = std::uintptr_t;
using HBITMAP = std::uintptr_t;
using COLORREF = std::uint32_t;  // red in the low byte, then green, then blue

inline constexpr int kColorAreaSlots = 260;

// A header followed by its colour area, laid out as one block.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[kColorAreaSlots];
};
static_assert(sizeof(BITMAPINFO) == 40 + kColorAreaSlots * 4);

struct PALETTEENTRY {
    std::uint8_t peRed;
    std::uint8_t peGreen;
    std::uint8_t peBlue;
    std::uint8_t peFlags;
};

struct LOGPALETTE {
    std::uint16_t palVersion = 0x300;
    std::vector<PALETTEENTRY> palPalEntry;
};

inline constexpr std::uint32_t DIB_RGB_COLORS = 0;

// Stretch modes.
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

// Raster operations of a copy: how source S and destination D combine, bit by bit.
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;      // S
inline constexpr std::uint32_t SRCPAINT = 0x00EE0086;     // S | D
inline constexpr std::uint32_t SRCAND = 0x008800C6;       // S & D
inline constexpr std::uint32_t SRCINVERT = 0x00660046;    // S ^ D
inline constexpr std::uint32_t SRCERASE = 0x00440328;     // S & ~D
inline constexpr std::uint32_t NOTSRCCOPY = 0x00330008;   // ~S
inline constexpr std::uint32_t NOTSRCERASE = 0x001100A6;  // ~(S | D)
inline constexpr std::uint32_t MERGEPAINT = 0x00BB0226;   // ~S | D
inline constexpr std::uint32_t DSTINVERT = 0x00550009;    // ~D
inline constexpr std::uint32_t BLACKNESS = 0x00000042;    // 0
inline constexpr std::uint32_t WHITENESS = 0x00FF0062;    // 1

// Palettes.
HPALETTE CreatePalette(const LOGPALETTE& palette);  // 0 for no entries or more than 256
// Copies up to count entries from start; returns how many were copied (0 for a bad handle).
std::uint32_t GetPaletteEntries(HPALETTE palette, std::uint32_t start, std::uint32_t count, PALETTEENTRY* entries);
// A new palette with the same entries; 0 for 0.
HPALETTE CopyPalette(HPALETTE palette);
// Frees a palette or a bitmap. Fails (false) for an unknown handle or one selected into a DC.
bool DeleteObject(HGDIOBJ object);

// Device contexts. A memory DC starts with a 1 x 1 monochrome bitmap selected; the screen DC
// has no surface, so drawing on it changes nothing.
HDC CreateCompatibleDC(HDC reference);
HDC GetDC(std::uintptr_t window);
int ReleaseDC(std::uintptr_t window, HDC dc);
bool DeleteDC(HDC dc);
// The screen's device context for as long as the object lives.
class TScreenDC {
public:
    TScreenDC() : dc_(GetDC(0)) {}
    ~TScreenDC() { ReleaseDC(0, dc_); }
    TScreenDC(const TScreenDC&) = delete;
    TScreenDC& operator=(const TScreenDC&) = delete;
    HDC Handle() const { return dc_; }

private:
    HDC dc_;
};

// Selects a bitmap; returns the one it replaces, or 0 when it cannot be selected.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool forceBackground);
std::uint32_t RealizePalette(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);

// Bitmaps. A compatible bitmap has the device's format, 32 bits per pixel (B, G, R, unused).
HBITMAP CreateCompatibleBitmap(HDC dc, std::int32_t width, std::int32_t height);
// A DIB section over an existing section at offset 0: its pixels are that section's memory, so
// what is drawn lands there. Uncompressed 1, 4, 8, 16, 24 and 32 bits only; 0 otherwise.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, std::uint32_t usage, void** bits, HANDLE section,
                         std::uint32_t offset);

// Copies a DIB (1, 4, 8, 16, 24 or 32 bits, RLE8 and RLE4 included) onto dc, scaled from the
// source rectangle to the destination one, combining with rop. Both rectangles are in picture
// coordinates (y = 0 the top row). A negative extent mirrors: the destination then spans
// x + width .. x (or y + height .. y). Returns the rows drawn, 0 on failure. The software device
// interface picks the nearest pixel in every stretch mode and combines colours; the system's
// (Windows) scales as its stretch mode says (HALFTONE averages) and combines palette indices.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, std::uint32_t usage, std::uint32_t rop);

// What a bitmap is: its size and format.
struct BITMAP {
    std::int32_t bmType;
    std::int32_t bmWidth;
    std::int32_t bmHeight;
    std::int32_t bmWidthBytes;
    std::uint16_t bmPlanes;
    std::uint16_t bmBitsPixel;
    void* bmBits;  // null for a compatible bitmap
};

// Fills a BITMAP for a bitmap handle; returns the bytes written, 0 for anything else.
int GetObject(HGDIOBJ object, int size, void* out);

// Copies rows of a bitmap into a DIB of the format info asks for (1, 4, 8, 24 or 32 bits,
// uncompressed; bottom-up when biHeight is positive). For 1, 4 and 8 bits the colour table is
// filled too: the bitmap's own when it has one of that depth, else the palette selected into dc,
// else a default (black and white; 16 and 256 standard colours). Returns the rows copied.
int GetDIBits(HDC dc, HBITMAP bitmap, std::uint32_t start, std::uint32_t lines, void* bits, BITMAPINFO* info,
              std::uint32_t usage);

COLORREF GetPixel(HDC dc, int x, int y);  // 0xFFFFFFFF outside the surface
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
// Fills a rectangle (right and bottom excluded) with a solid colour.
bool FillRectColor(HDC dc, int left, int top, int right, int bottom, COLORREF color);

// The pixels a DC draws onto, as a painting backend sees them.
struct TSurface {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bitCount = 0;         // 1, 4, 8, 16, 24 or 32
    std::int64_t stride = 0;  // bytes a row
    bool bottomUp = false;    // row 0 in memory is the bottom row
    std::uint8_t* bits = nullptr;
    std::span<const RGBQUAD> colors;  // for 1, 4 and 8 bits

    std::uint8_t* Row(std::int32_t y) const { return bits + stride * (bottomUp ? height - 1 - y : y); }
    COLORREF Get(std::int32_t x, std::int32_t y) const;
    void Set(std::int32_t x, std::int32_t y, COLORREF color) const;  // nearest table colour at 1, 4, 8 bits
};

// The surface of the bitmap selected into dc, or nullptr (screen DC, unknown DC).
const TSurface* DCSurface(HDC dc);

// Makes the object table now if it is not there yet. A static object that still deletes objects
// when it is destroyed calls this while it is built, so that the table is destroyed after it.
void EnsureGdiTable();

}  // namespace px
