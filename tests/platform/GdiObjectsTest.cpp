/*
 * Checks the life of the device layer's objects: how palettes, bitmaps, DCs and DIB sections are
 * created, selected, shared with section memory and freed. Selection ties them together, because
 * an object held by a DC cannot be deleted until it is deselected or the DC goes. The tests note
 * GdiObjectCount or OpenSectionCount near the start and compare again after cleaning up, so a
 * leaked handle or view fails the test that left it. Refused calls are held to the same counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "GdiCanvas.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/SectionMemory.h"

namespace px {
namespace {

using namespace gditest;

TEST(Gdi, PalettesAreCopiedAndFreed) {
    // Counts are compared with this baseline, not with zero, so objects that live outside the test
    // do not matter.
    const std::size_t before = GdiObjectCount();
    // A palette needs at least one entry and at most 256; both 0 and 257 give no handle.
    EXPECT_EQ(CreatePalette(LOGPALETTE{}), 0u);
    EXPECT_EQ(CreatePalette(LOGPALETTE{.palPalEntry = std::vector<PALETTEENTRY>(257)}), 0u);
    EXPECT_EQ(CopyPalette(0), 0u);

    LOGPALETTE source{.palPalEntry = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}}};
    const HPALETTE palette = CreatePalette(source);
    source.palPalEntry[0].peRed = 99;  // the palette keeps its own copy
    const HPALETTE copy = CopyPalette(palette);
    ASSERT_NE(palette, 0u);
    ASSERT_NE(copy, 0u);
    EXPECT_NE(copy, palette);
    // Exactly two more: the three refused calls above must not have left an object behind.
    EXPECT_EQ(GdiObjectCount(), before + 2);

    // copied is count cut to what lies behind start: from entry 1 of 3, a request for 10 yields 2,
    // the first with red 4. A start at the end yields 0, and firstRed 0 then shows that the zeroed
    // buffer was not written.
    struct Case {
        std::uint32_t start, count, copied;
        std::uint8_t firstRed;
    };
    for (const Case& c : {Case{0, 3, 3, 1}, Case{1, 10, 2, 4}, Case{2, 1, 1, 7}, Case{3, 1, 0, 0}, Case{0, 0, 0, 0}}) {
        for (const HPALETTE h : {palette, copy}) {
            PALETTEENTRY out[4] = {};
            EXPECT_EQ(GetPaletteEntries(h, c.start, c.count, out), c.copied) << c.start << "+" << c.count;
            EXPECT_EQ(out[0].peRed, c.firstRed);
        }
    }
    PALETTEENTRY out[1];
    EXPECT_EQ(GetPaletteEntries(0, 0, 1, out), 0u);

    // Once freed, the handle is dead for every later use: deleting, reading and copying it all
    // report 0. The copy lives on and needs a delete of its own.
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_FALSE(DeleteObject(palette));
    EXPECT_EQ(GetPaletteEntries(palette, 0, 1, out), 0u);
    EXPECT_EQ(CopyPalette(palette), 0u);
    EXPECT_TRUE(DeleteObject(copy));
    EXPECT_FALSE(DeleteObject(0));
    EXPECT_EQ(GdiObjectCount(), before);
}

TEST(Gdi, BitmapsAreSelectedIntoOneDcAtATime) {
    const std::size_t before = GdiObjectCount();
    const HDC dc = CreateCompatibleDC(0);
    ASSERT_NE(dc, 0u);
    EXPECT_EQ(GdiObjectCount(), before + 2);  // the DC and its 1 x 1 monochrome bitmap
    const TSurface* mono = DCSurface(dc);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->width, 1);
    EXPECT_EQ(mono->height, 1);
    EXPECT_EQ(mono->bitCount, 1);
    // The DC's own bitmap starts out black. SetPixel returns the colour really stored, and with
    // one bit per pixel the light grey C0C0C0 ends up as white.
    EXPECT_EQ(GetPixel(dc, 0, 0), 0x000000u);
    EXPECT_EQ(SetPixel(dc, 0, 0, 0xC0C0C0), 0xFFFFFFu);

    const HBITMAP bitmap = CreateCompatibleBitmap(dc, 2, 2);
    ASSERT_NE(bitmap, 0u);
    // SelectObject hands back what was selected before, here the DC's own bitmap. It must be kept,
    // since selecting it again is how the test frees the new bitmap.
    const HGDIOBJ stock = SelectObject(dc, bitmap);
    EXPECT_NE(stock, 0u);
    EXPECT_NE(stock, bitmap);
    EXPECT_EQ(DCSurface(dc)->width, 2);
    EXPECT_FALSE(DeleteObject(bitmap));  // selected
    EXPECT_FALSE(DeleteObject(stock));   // belongs to the DC
    EXPECT_FALSE(DeleteObject(dc));      // DCs go through DeleteDC

    const HDC other = CreateCompatibleDC(dc);
    ASSERT_NE(other, 0u);
    // Refused because dc still holds the bitmap; the next line fails because stock belongs to dc
    // even while it is not selected there. Selecting the bitmap again into the DC that holds it is
    // allowed and returns the bitmap itself.
    EXPECT_EQ(SelectObject(other, bitmap), 0u);
    EXPECT_EQ(SelectObject(other, stock), 0u);
    EXPECT_EQ(SelectObject(dc, bitmap), bitmap);
    EXPECT_EQ(SelectObject(dc, 12345678), 0u);
    EXPECT_EQ(SelectObject(12345678, bitmap), 0u);

    EXPECT_EQ(SelectObject(dc, stock), bitmap);
    EXPECT_NE(SelectObject(other, bitmap), 0u);  // free again
    EXPECT_TRUE(DeleteDC(other));                // leaves the bitmap alive, deselected
    EXPECT_EQ(SelectObject(dc, bitmap), stock);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(bitmap));
    // Each DeleteDC also took the DC's own 1 x 1 bitmap with it, so only the created bitmap needed
    // a separate delete.
    EXPECT_EQ(GdiObjectCount(), before);
    EXPECT_EQ(CreateCompatibleDC(12345678), 0u);
}

// Drawing on the screen DC must look successful to the caller although there is no surface:
// SetPixel echoes the colour, the fill returns true, and StretchDIBits reports 2 rows for a height
// of -2. Only reading gives it away, with kNone.
TEST(Gdi, ScreenDcHasNoSurfaceAndDrawsNothing) {
    const std::size_t before = GdiObjectCount();
    const HDC screen = GetDC(0);
    ASSERT_NE(screen, 0u);
    EXPECT_EQ(GdiObjectCount(), before + 1);
    EXPECT_EQ(DCSurface(screen), nullptr);
    EXPECT_EQ(GetPixel(screen, 0, 0), kNone);
    EXPECT_EQ(SetPixel(screen, 0, 0, R), R);
    EXPECT_TRUE(FillRectColor(screen, 0, 0, 5, 5, R));
    EXPECT_EQ(StretchDIBits(screen, 0, 0, 3, -2, 0, 0, 3, 2, kPicture24.bits.data(), &kPicture24.info, DIB_RGB_COLORS,
                            SRCCOPY),
              2);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, 1, 1);
    EXPECT_EQ(SelectObject(screen, bitmap), 0u);
    const HDC memory = CreateCompatibleDC(screen);
    EXPECT_NE(memory, 0u);
    // ReleaseDC is for DCs from GetDC; a memory DC is refused with 0 and stays alive until
    // DeleteDC.
    EXPECT_EQ(ReleaseDC(0, memory), 0);
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_EQ(ReleaseDC(0, screen), 1);
    EXPECT_EQ(ReleaseDC(0, screen), 0);
    EXPECT_EQ(GdiObjectCount(), before);
}

TEST(Gdi, PaletteAndStretchModeSelection) {
    const std::size_t before = GdiObjectCount();
    const HDC dc = CreateCompatibleDC(0);
    const HPALETTE palette = CreatePalette(LOGPALETTE{.palPalEntry = std::vector<PALETTEENTRY>(3)});
    // RealizePalette returns the number of entries of the selected palette: 0 while there is none,
    // 3 after the selection below.
    EXPECT_EQ(RealizePalette(dc), 0u);
    EXPECT_EQ(SelectPalette(dc, palette, false), 0u);
    EXPECT_EQ(RealizePalette(dc), 3u);
    // Still selected, so it cannot go. Selecting 0 takes it out, returns it, and makes the delete
    // succeed.
    EXPECT_FALSE(DeleteObject(palette));
    EXPECT_EQ(SelectPalette(dc, 0, false), palette);
    EXPECT_EQ(RealizePalette(dc), 0u);
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_EQ(SelectPalette(dc, palette, false), 0u);  // gone

    const HPALETTE held = CreatePalette(LOGPALETTE{.palPalEntry = std::vector<PALETTEENTRY>(2)});
    SelectPalette(dc, held, true);

    EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
    // The setter returns the mode it replaces and 0 for one it does not know; the unknown 99
    // leaves HALFTONE in force.
    EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), BLACKONWHITE);
    EXPECT_EQ(SetStretchBltMode(dc, HALFTONE), COLORONCOLOR);
    EXPECT_EQ(SetStretchBltMode(dc, 99), 0);
    EXPECT_EQ(GetStretchBltMode(dc), HALFTONE);
    EXPECT_EQ(GetStretchBltMode(0), 0);

    // The DC has to go first: held is still selected into it.
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(held));  // the DC let go of it
    EXPECT_EQ(GdiObjectCount(), before);
}

TEST(Gdi, CompatibleBitmapIsTopDown32BitsAndZeroed) {
    const std::size_t before = GdiObjectCount();
    const HDC dc = CreateCompatibleDC(0);
    EXPECT_EQ(CreateCompatibleBitmap(dc, 0, 2), 0u);
    EXPECT_EQ(CreateCompatibleBitmap(dc, 2, -1), 0u);
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, 3, 2);
    const HGDIOBJ stock = SelectObject(dc, bitmap);
    const TSurface& s = *DCSurface(dc);
    EXPECT_EQ(s.bitCount, 32);
    // 3 pixels of 4 bytes make 12 bytes a row, so the two rows checked below take 24.
    EXPECT_EQ(s.stride, 12);
    EXPECT_FALSE(s.bottomUp);
    EXPECT_EQ(Bytes(s.bits, s.bits + 24), Bytes(24, 0));
    EXPECT_EQ(SetPixel(dc, 2, 1, 0x123456), 0x123456u);
    // Pixel (2, 1) starts at 1 * 12 + 2 * 4 = 20. A COLORREF has red in its low byte while memory
    // has blue first, so 0x123456 is stored as 12 34 56 and a zero fourth byte.
    EXPECT_EQ(Bytes(s.bits + 20, s.bits + 24), (Bytes{0x12, 0x34, 0x56, 0}));
    SelectObject(dc, stock);
    DeleteObject(bitmap);
    DeleteDC(dc);
    EXPECT_EQ(GdiObjectCount(), before);
}

TEST(Gdi, DibSectionSharesItsSectionMemory) {
    const std::size_t sections = OpenSectionCount();
    const std::size_t objects = GdiObjectCount();
    {
        Canvas canvas(2, 2, 24);  // bottom-up: memory row 0 is the bottom row
        ASSERT_NE(canvas.bitmap(), 0u);
        // Mapping the section once more gives the same address, and unmapping drops only this
        // extra use: the canvas goes on writing through its view.
        void* again = MapSection(canvas.section());
        EXPECT_EQ(again, canvas.bits());
        UnmapSectionView(again);

        std::uint8_t* bottom = canvas.bits();
        // Bytes 3 to 5 are the second pixel of the bottom row, hence (1, 1). The 6 bytes of a row
        // are padded to a stride of 8, where the top row begins.
        bottom[3] = 0x11;
        bottom[4] = 0x22;
        bottom[5] = 0x33;
        EXPECT_EQ(GetPixel(canvas.dc(), 1, 1), 0x112233u);

        EXPECT_EQ(SetPixel(canvas.dc(), 0, 0, 0x445566), 0x445566u);
        const std::uint8_t* top = canvas.bits() + canvas.stride();
        EXPECT_EQ(Bytes(top, top + 3), (Bytes{0x44, 0x55, 0x66}));
        const TSurface& s = *DCSurface(canvas.dc());
        EXPECT_TRUE(s.bottomUp);
        EXPECT_EQ(s.bits, canvas.bits());
    }
    // The block above has ended, so the canvas has deselected and deleted its bitmap and closed
    // its section.
    EXPECT_EQ(OpenSectionCount(), sections);
    EXPECT_EQ(GdiObjectCount(), objects);

    // Closing the section first: the DIB section's view keeps the memory until it goes.
    const HANDLE section = CreateSection(64);
    const BITMAPINFO info = Info(4, 4, 8, BI_RGB, {K, W});
    void* bits = nullptr;
    const HBITMAP dib = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits, section, 0);
    ASSERT_NE(dib, 0u);
    CloseSection(section);
    EXPECT_EQ(OpenSectionCount(), sections + 1);
    EXPECT_TRUE(DeleteObject(dib));
    EXPECT_EQ(OpenSectionCount(), sections);
}

TEST(Gdi, CreateDibSectionRefusesWhatItCannotMap) {
    // 4096 bytes are ample for a 4 x 4 picture, so no refusal below comes from a section that is
    // too small.
    const HANDLE section = CreateSection(4096);
    const std::size_t objects = GdiObjectCount();
    struct Case {
        const char* name;
        int bits;
        std::uint32_t compression;
        int width, height;
        HANDLE section;
        std::uint32_t offset, usage;
    };
    const Case cases[] = {
        {"no section", 8, BI_RGB, 4, 4, 0, 0, DIB_RGB_COLORS},
        {"unknown section", 8, BI_RGB, 4, 4, section + 1000, 0, DIB_RGB_COLORS},
        {"offset", 8, BI_RGB, 4, 4, section, 4, DIB_RGB_COLORS},
        {"palette indices", 8, BI_RGB, 4, 4, section, 0, 1},
        {"rle8", 8, BI_RLE8, 4, 4, section, 0, DIB_RGB_COLORS},
        {"rle4", 4, BI_RLE4, 4, 4, section, 0, DIB_RGB_COLORS},
        {"bit fields at 8 bits", 8, BI_BITFIELDS, 4, 4, section, 0, DIB_RGB_COLORS},
        {"12 bits", 12, BI_RGB, 4, 4, section, 0, DIB_RGB_COLORS},
        {"no width", 8, BI_RGB, 0, 4, section, 0, DIB_RGB_COLORS},
        {"no height", 8, BI_RGB, 4, 0, section, 0, DIB_RGB_COLORS},
    };
    for (const Case& c : cases) {
        const BITMAPINFO info = Info(c.width, c.height, c.bits, c.compression);
        // Starts as its own address, which is not null, so the check below proves that a refused
        // call clears the pointer.
        void* bits = &bits;
        EXPECT_EQ(CreateDIBSection(0, &info, c.usage, &bits, c.section, c.offset), 0u) << c.name;
        EXPECT_EQ(bits, nullptr) << c.name;
    }
    void* bits = &bits;
    EXPECT_EQ(CreateDIBSection(0, nullptr, DIB_RGB_COLORS, &bits, section, 0), 0u);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(GdiObjectCount(), objects);
    const std::size_t open = OpenSectionCount();
    CloseSection(section);
    // An open view would keep the section counted after CloseSection, as in the test above.
    EXPECT_EQ(OpenSectionCount(), open - 1);  // no view was left behind
}

}  // namespace
}  // namespace px
