#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pixdrop/platform/Diagnostics.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/SectionMemory.h"
#include "support/DibInfo.h"

#ifdef _WIN32
// Declared here rather than through the system header, whose macros would rename px's names.
extern "C" __declspec(dllimport) void* __stdcall GetModuleHandleW(const wchar_t* name);
extern "C" __declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);

namespace {
// Wine's ntdll exports wine_get_version and the one in Windows does not, so looking the symbol up
// tells them apart at run time, with no separate build.
bool RunsUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
}  // namespace
#endif

namespace px {
namespace {

using Bytes = std::vector<std::uint8_t>;
using pxtest::Colors;
using pxtest::Info;
using pxtest::RowBytes;

// Channels that survive 5 bits, so every source format can express them exactly.
constexpr COLORREF K = 0x000000, R = 0x0000F8, G = 0x00F800, B = 0xF80000, W = 0xF8F8F8, M = 0x808080;
// Returned for a point outside the surface. Stored colours have a zero top byte, so it cannot be
// mistaken for one.
constexpr COLORREF kNone = 0xFFFFFFFF;
// Near misses come first: the exact colours must still win.
const Colors kDestTable = {M, 0x0000F0, 0x00F000, K, R, G, B, W};

// With BI_BITFIELDS the three masks sit where the colour table would start, one per 4-byte entry.
// Calling this after a table was filled in overwrites its first three entries.
void SetMasks(BITMAPINFO& info, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    const std::uint32_t masks[3] = {red, green, blue};
    std::memcpy(info.bmiColors, masks, sizeof masks);
}

// A DIB section over a section of its own, selected into a memory DC.
class Canvas {
public:
    // The sign of height picks the row order: positive stores the bottom row first, negative the
    // top row first. The section has to exist before CreateDIBSection, which maps it and puts the
    // address in view_.
    Canvas(int width, int height, int bits, const Colors& table = {}) : width_(width), height_(height) {
        const BITMAPINFO info = Info(width, height, bits, BI_RGB, table);
        stride_ = RowBytes(width, bits);
        // Rows are padded to 4 bytes, so 3 x 2 at 24 bits takes 12 bytes a row and 24 in all. The
        // sign of height must not reach the size.
        section_ = CreateSection(static_cast<std::uint64_t>(stride_ * std::abs(height)));
        bitmap_ = CreateDIBSection(0, &info, DIB_RGB_COLORS, &view_, section_, 0);
        dc_ = CreateCompatibleDC(0);
        // Keeps the bitmap the DC came with, because the destructor has to put it back.
        old_ = SelectObject(dc_, bitmap_);
    }
    // A copy would release the same four handles a second time.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    // The order matters: DeleteObject refuses a bitmap that is still selected, so the old one goes
    // back first. Deleting the bitmap drops its view, and closing the section then releases the
    // memory.
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
        CloseSection(section_);
    }

    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }
    HANDLE section() const { return section_; }
    // Raw memory in storage order: with a positive height the first byte belongs to the bottom
    // row, not to y = 0.
    std::uint8_t* bits() const { return static_cast<std::uint8_t*>(view_); }
    int stride() const { return stride_; }
    // Reads through GetPixel, so the list starts with the top row whichever way the rows are
    // stored. Pixel (x, y) is at index y * width + x. On an indexed surface these are table
    // colours, not indices.
    Colors Pixels() const {
        Colors out;
        for (int y = 0; y < std::abs(height_); ++y)
            for (int x = 0; x < width_; ++x) out.push_back(GetPixel(dc_, x, y));
        return out;
    }
    void Fill(COLORREF c) const { FillRectColor(dc_, 0, 0, width_, std::abs(height_), c); }

private:
    // height_ keeps the sign it was given, so it needs std::abs wherever it serves as a row count.
    int width_, height_, stride_ = 0;
    HANDLE section_ = 0;
    HBITMAP bitmap_ = 0;
    HDC dc_ = 0;
    HGDIOBJ old_ = 0;
    void* view_ = nullptr;
};

// A source for StretchDIBits: the header with its colour table or masks, and the pixel bytes in
// storage order. The sign of the header's height tells how those rows are to be read.
struct Picture {
    BITMAPINFO info;
    Bytes bits;
};

// A 24-bit picture, rows given top first; top-down unless asked otherwise.
Picture Rgb24(int width, int height, const Colors& pixels, bool bottomUp = false) {
    // In a DIB header a positive height means the bottom row comes first, so a top-down picture
    // gets a negative one.
    Picture p{Info(width, bottomUp ? height : -height, 24), {}};
    const int stride = RowBytes(width, 24);
    // Zero filling also sets the padding: three pixels use 9 bytes and the row takes 12.
    p.bits.assign(static_cast<std::size_t>(stride * height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const COLORREF c = pixels[static_cast<std::size_t>(y * width + x)];
            // For a bottom-up picture of height 2, row 0 goes to storage row 1 and row 1 to
            // storage row 0.
            const int storage = bottomUp ? height - 1 - y : y;
            std::uint8_t* at = &p.bits[static_cast<std::size_t>(storage * stride + 3 * x)];
            // COLORREF holds red in its low byte while a 24-bit DIB stores blue first, so the
            // bytes go out from the top: 0x123456 becomes 12 34 56.
            at[0] = static_cast<std::uint8_t>(c >> 16);
            at[1] = static_cast<std::uint8_t>(c >> 8);
            at[2] = static_cast<std::uint8_t>(c);
        }
    return p;
}

// The destination rectangle comes first, then the source rectangle; negative extents mirror. The
// result is that of StretchDIBits: the number of lines, or 0 when the call is refused.
int Draw(const Canvas& canvas, const Picture& p, int x, int y, int w, int h, int xs, int ys, int ws, int hs,
         std::uint32_t rop = SRCCOPY) {
    return StretchDIBits(canvas.dc(), x, y, w, h, xs, ys, ws, hs, p.bits.data(), &p.info, DIB_RGB_COLORS, rop);
}

// 3 x 2: red green blue over blue black red.
const Colors kPicture = {R, G, B, B, K, R};
// Built during static initialisation from kPicture, so it has to stay below it in the same source
// file.
const Picture kPicture24 = Rgb24(3, 2, kPicture);

TEST(Gdi, PalettesAreCopiedAndFreed) {
    // Counts are compared with a starting value, so objects alive before the test do not disturb
    // it.
    const std::size_t before = GdiObjectCount();
    // A palette needs at least one entry, and 257 are too many. Both give a null handle, as does
    // copying handle 0.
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
    EXPECT_EQ(GdiObjectCount(), before + 2);

    struct Case {
        std::uint32_t start, count, copied;
        std::uint8_t firstRed;
    };
    // The number copied is what is left after start, capped by count: start 1 with count 10 yields
    // the two entries whose reds are 4 and 7. Starting at 3, the end of the palette, copies
    // nothing.
    for (const Case& c : {Case{0, 3, 3, 1}, Case{1, 10, 2, 4}, Case{2, 1, 1, 7}, Case{3, 1, 0, 0}, Case{0, 0, 0, 0}}) {
        for (const HPALETTE h : {palette, copy}) {
            // Zeroed anew for each call, so a first red of 0 shows that nothing was written. Four
            // entries also hold the count of 10, since the palette has three.
            PALETTEENTRY out[4] = {};
            EXPECT_EQ(GetPaletteEntries(h, c.start, c.count, out), c.copied) << c.start << "+" << c.count;
            EXPECT_EQ(out[0].peRed, c.firstRed);
        }
    }
    PALETTEENTRY out[1];
    EXPECT_EQ(GetPaletteEntries(0, 0, 1, out), 0u);

    // Once deleted, a handle fails for a second delete, for reading and for copying. The copy is
    // an object of its own and still has to be deleted.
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
    EXPECT_EQ(GetPixel(dc, 0, 0), 0x000000u);
    // SetPixel returns the colour really stored: 0xC0C0C0 lies nearer to white than to black, the
    // two colours of this bitmap.
    EXPECT_EQ(SetPixel(dc, 0, 0, 0xC0C0C0), 0xFFFFFFu);

    const HBITMAP bitmap = CreateCompatibleBitmap(dc, 2, 2);
    ASSERT_NE(bitmap, 0u);
    // SelectObject returns what was selected before, here the DC's own bitmap. It has to be kept,
    // as it is needed later to get the new bitmap out again.
    const HGDIOBJ stock = SelectObject(dc, bitmap);
    EXPECT_NE(stock, 0u);
    EXPECT_NE(stock, bitmap);
    EXPECT_EQ(DCSurface(dc)->width, 2);
    EXPECT_FALSE(DeleteObject(bitmap));  // selected
    EXPECT_FALSE(DeleteObject(stock));   // belongs to the DC
    EXPECT_FALSE(DeleteObject(dc));      // DCs go through DeleteDC

    const HDC other = CreateCompatibleDC(dc);
    ASSERT_NE(other, 0u);
    // A bitmap that another DC holds is refused, and so is another DC's own bitmap. Selecting it
    // again where it already is succeeds and returns the bitmap itself.
    EXPECT_EQ(SelectObject(other, bitmap), 0u);
    EXPECT_EQ(SelectObject(other, stock), 0u);
    EXPECT_EQ(SelectObject(dc, bitmap), bitmap);
    EXPECT_EQ(SelectObject(dc, 12345678), 0u);
    EXPECT_EQ(SelectObject(12345678, bitmap), 0u);

    // This must come before the next line, since the other DC can take the bitmap only after this
    // one has let go of it.
    EXPECT_EQ(SelectObject(dc, stock), bitmap);
    EXPECT_NE(SelectObject(other, bitmap), 0u);  // free again
    EXPECT_TRUE(DeleteDC(other));                // leaves the bitmap alive, deselected
    // Works only because deleting the other DC deselected the bitmap. The DC is then deleted with
    // the bitmap still selected, and the bitmap can be deleted after that.
    EXPECT_EQ(SelectObject(dc, bitmap), stock);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(bitmap));
    // Nothing deleted the DC's own bitmap by hand, so an equal count shows that it went with the
    // DC.
    EXPECT_EQ(GdiObjectCount(), before);
    EXPECT_EQ(CreateCompatibleDC(12345678), 0u);
}

TEST(Gdi, ScreenDcHasNoSurfaceAndDrawsNothing) {
    const std::size_t before = GdiObjectCount();
    const HDC screen = GetDC(0);
    ASSERT_NE(screen, 0u);
    // One object only: unlike a memory DC, the screen DC brings no bitmap of its own.
    EXPECT_EQ(GdiObjectCount(), before + 1);
    EXPECT_EQ(DCSurface(screen), nullptr);
    EXPECT_EQ(GetPixel(screen, 0, 0), kNone);
    // Drawing on the screen DC reports success though there is no surface: SetPixel returns the
    // colour unchanged and the fill returns true. Reading has nothing to return and gives kNone.
    EXPECT_EQ(SetPixel(screen, 0, 0, R), R);
    EXPECT_TRUE(FillRectColor(screen, 0, 0, 5, 5, R));
    // The line count is the absolute destination height, so -2 gives 2 even though nothing is
    // drawn.
    EXPECT_EQ(StretchDIBits(screen, 0, 0, 3, -2, 0, 0, 3, 2, kPicture24.bits.data(), &kPicture24.info, DIB_RGB_COLORS,
                            SRCCOPY),
              2);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, 1, 1);
    EXPECT_EQ(SelectObject(screen, bitmap), 0u);
    const HDC memory = CreateCompatibleDC(screen);
    EXPECT_NE(memory, 0u);
    // ReleaseDC takes back only what GetDC handed out. A memory DC is refused, stays alive and
    // goes through DeleteDC.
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
    // RealizePalette returns the number of entries of the selected palette: 0 with none selected,
    // then 3.
    EXPECT_EQ(RealizePalette(dc), 0u);
    // SelectPalette returns the previous palette, so 0 here means there was none. Further down the
    // same 0 comes back for a palette that has been deleted.
    EXPECT_EQ(SelectPalette(dc, palette, false), 0u);
    EXPECT_EQ(RealizePalette(dc), 3u);
    EXPECT_FALSE(DeleteObject(palette));
    // Selecting 0 takes the palette out of the DC. Until then DeleteObject refuses it.
    EXPECT_EQ(SelectPalette(dc, 0, false), palette);
    EXPECT_EQ(RealizePalette(dc), 0u);
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_EQ(SelectPalette(dc, palette, false), 0u);  // gone

    // Left selected on purpose, so that DeleteDC is what has to release it.
    const HPALETTE held = CreatePalette(LOGPALETTE{.palPalEntry = std::vector<PALETTEENTRY>(2)});
    SelectPalette(dc, held, true);

    EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
    // Each successful call returns the mode it replaces. The unknown mode 99 returns 0 and leaves
    // HALFTONE in force.
    EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), BLACKONWHITE);
    EXPECT_EQ(SetStretchBltMode(dc, HALFTONE), COLORONCOLOR);
    EXPECT_EQ(SetStretchBltMode(dc, 99), 0);
    EXPECT_EQ(GetStretchBltMode(dc), HALFTONE);
    EXPECT_EQ(GetStretchBltMode(0), 0);

    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(held));  // the DC let go of it
    EXPECT_EQ(GdiObjectCount(), before);
}

TEST(Gdi, CompatibleBitmapIsTopDown32BitsAndZeroed) {
    const std::size_t before = GdiObjectCount();
    const HDC dc = CreateCompatibleDC(0);
    // Width and height must both be positive here. A negative height is refused, not taken as a
    // request for top-down rows.
    EXPECT_EQ(CreateCompatibleBitmap(dc, 0, 2), 0u);
    EXPECT_EQ(CreateCompatibleBitmap(dc, 2, -1), 0u);
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, 3, 2);
    const HGDIOBJ stock = SelectObject(dc, bitmap);
    const TSurface& s = *DCSurface(dc);
    EXPECT_EQ(s.bitCount, 32);
    EXPECT_EQ(s.stride, 12);
    EXPECT_FALSE(s.bottomUp);
    EXPECT_EQ(Bytes(s.bits, s.bits + 24), Bytes(24, 0));
    EXPECT_EQ(SetPixel(dc, 2, 1, 0x123456), 0x123456u);
    // Pixel (2, 1) starts at 1 * 12 + 2 * 4 = 20. Its bytes are blue, green, red and an unused
    // zero.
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
        // Mapping the section again gives the address the DIB section already uses. The extra view
        // must be unmapped, because an open view keeps the section counted.
        void* again = MapSection(canvas.section());
        EXPECT_EQ(again, canvas.bits());
        UnmapSectionView(again);

        std::uint8_t* bottom = canvas.bits();
        // Bytes 3 to 5 are the second pixel of the first stored row. That row is the bottom one,
        // so the pixel shows up at (1, 1).
        bottom[3] = 0x11;
        bottom[4] = 0x22;
        bottom[5] = 0x33;
        EXPECT_EQ(GetPixel(canvas.dc(), 1, 1), 0x112233u);

        EXPECT_EQ(SetPixel(canvas.dc(), 0, 0, 0x445566), 0x445566u);
        // Two pixels take 6 bytes, padded to 8. The second stored row, one stride further on, is
        // the top row of the picture.
        const std::uint8_t* top = canvas.bits() + canvas.stride();
        EXPECT_EQ(Bytes(top, top + 3), (Bytes{0x44, 0x55, 0x66}));
        const TSurface& s = *DCSurface(canvas.dc());
        EXPECT_TRUE(s.bottomUp);
        EXPECT_EQ(s.bits, canvas.bits());
    }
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
    const HANDLE section = CreateSection(4096);
    const std::size_t objects = GdiObjectCount();
    // Each case spoils one part of a request that would otherwise be accepted, so a failure points
    // at a single rule. The name appears in the failure message.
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
        // The variable starts with its own address, simply a value that is not null. Finding null
        // afterwards proves that the refused call cleared it.
        void* bits = &bits;
        EXPECT_EQ(CreateDIBSection(0, &info, c.usage, &bits, c.section, c.offset), 0u) << c.name;
        EXPECT_EQ(bits, nullptr) << c.name;
    }
    void* bits = &bits;
    EXPECT_EQ(CreateDIBSection(0, nullptr, DIB_RGB_COLORS, &bits, section, 0), 0u);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(GdiObjectCount(), objects);
    // Taken while the section is still open. Closing it lowers the count only if no refused call
    // has left it mapped.
    const std::size_t open = OpenSectionCount();
    CloseSection(section);
    EXPECT_EQ(OpenSectionCount(), open - 1);  // no view was left behind
}

TEST(Gdi, SurfacePixelsInEveryFormat) {
    struct Case {
        int bits;
        Colors table;
        COLORREF set, stored;
        Bytes row;  // the whole first row after setting pixel 1
    };
    // Pixels are packed from the high bits down: at 1 bit pixel 1 is the second highest bit, 0x40,
    // and at 4 bits it is the low half of the first byte, so entry 1 gives 0x01. In the tie, 0x20
    // is 0x10 away from both entries. With R in the table twice, index 1 is stored.
    const Case cases[] = {
        {1, {K, 0xFFFFFF}, 0x909090, 0xFFFFFF, {0x40, 0, 0, 0}},
        {1, {K, 0xFFFFFF}, 0x707070, K, {0, 0, 0, 0}},
        {4, {K, R, G, B}, 0x0000F0, R, {0x01, 0, 0, 0}},
        {4, {K, R, G, B}, 0xE00010, B, {0x03, 0, 0, 0}},
        {8, {0x000010, 0x000030}, 0x000020, 0x000010, {0, 0, 0, 0}},  // a tie: the first wins
        {8, {K, R, R, G}, R, R, {0, 1, 0, 0}},
        {16, {}, 0x00FF80, 0x00F880, {0, 0, 0xE0, 0x43, 0, 0, 0, 0}},
        {24, {}, 0x123456, 0x123456, {0, 0, 0, 0x12, 0x34, 0x56, 0, 0, 0, 0, 0, 0}},
        {32, {}, 0x7F123456, 0x123456, {0, 0, 0, 0, 0x12, 0x34, 0x56, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Canvas canvas(3, -1, c.bits, c.table);
        EXPECT_EQ(SetPixel(canvas.dc(), 1, 0, c.set), c.stored);
        EXPECT_EQ(GetPixel(canvas.dc(), 1, 0), c.stored);
        EXPECT_EQ(Bytes(canvas.bits(), canvas.bits() + c.row.size()), c.row);
        // Valid columns are 0 to 2 and the only row is 0, so these four calls each step just
        // outside one edge.
        EXPECT_EQ(SetPixel(canvas.dc(), 3, 0, c.set), kNone);
        EXPECT_EQ(SetPixel(canvas.dc(), -1, 0, c.set), kNone);
        EXPECT_EQ(GetPixel(canvas.dc(), 0, 1), kNone);
        EXPECT_EQ(GetPixel(canvas.dc(), 0, -1), kNone);
    }
    Canvas shortTable(2, 1, 8, {R, G});
    // Written straight into memory, because SetPixel picks an existing entry and could not store
    // index 5 for a table of two colours.
    shortTable.bits()[1] = 5;
    EXPECT_EQ(GetPixel(shortTable.dc(), 1, 0), 0u);  // beyond the table
}

TEST(Gdi, FillRectColorIsClippedAndMapped) {
    Canvas rgb(3, 2, 24);
    // The numbers are left, top, right and bottom, with right and bottom excluded. From (-5, -5)
    // to (2, 1) only the first two pixels of the top row lie on the surface.
    EXPECT_TRUE(FillRectColor(rgb.dc(), -5, -5, 2, 1, R));
    EXPECT_EQ(rgb.Pixels(), (Colors{R, R, K, K, K, K}));
    EXPECT_TRUE(FillRectColor(rgb.dc(), 1, 1, 9, 9, 0x123456));
    EXPECT_EQ(rgb.Pixels(), (Colors{R, R, K, K, 0x123456, 0x123456}));
    // Left is beyond right, so nothing is filled, yet the call still succeeds.
    EXPECT_TRUE(FillRectColor(rgb.dc(), 2, 0, 1, 2, G));  // empty
    EXPECT_EQ(rgb.Pixels(), (Colors{R, R, K, K, 0x123456, 0x123456}));

    Canvas indexed(3, 2, 4, kDestTable);
    // 0x0000FF is 7 away from R and 15 away from the near miss 0x0000F0, so R is taken. The next
    // colour is one step per channel from M.
    EXPECT_TRUE(FillRectColor(indexed.dc(), 0, 0, 3, 2, 0x0000FF));
    EXPECT_TRUE(FillRectColor(indexed.dc(), 1, 0, 2, 2, 0x7F7F81));
    EXPECT_EQ(indexed.Pixels(), (Colors{R, M, R, R, M, R}));
    EXPECT_FALSE(FillRectColor(12345678, 0, 0, 1, 1, R));
}

// One source format for StretchDIBitsReadsEveryFormat. The defaults describe a bottom-up,
// uncompressed picture that shows kPicture, so a case names only what differs.
struct SourceCase {
    const char* name;
    int bits;
    int height = 2;
    std::uint32_t compression = BI_RGB;
    Colors table;
    bool uncounted = false;  // biClrUsed left 0 though the table is there
    // Red, green and blue in that order. It is either empty or holds three values, because Make
    // reads all three.
    std::vector<std::uint32_t> masks;
    Bytes data;
    Colors expected = kPicture;  // top row first
};

// Two rows of pixel data, in storage order.
Bytes Rows(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Picture Make(const SourceCase& c) {
    Picture p{Info(3, c.height, c.bits, c.compression, c.table), c.data};
    // Cleared only after Info has stored the table, so the colours are present while the header
    // gives no count.
    if (c.uncounted) p.info.bmiHeader.biClrUsed = 0;
    if (!c.masks.empty()) SetMasks(p.info, c.masks[0], c.masks[1], c.masks[2]);
    // The length of an RLE stream does not follow from width and height, so the header has to
    // state it. StretchDIBits refuses a length of 0.
    if (c.compression == BI_RLE8 || c.compression == BI_RLE4)
        p.info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(c.data.size());
    return p;
}

TEST(Gdi, StretchDIBitsReadsEveryFormat) {
    // Indices 0 to 3. In the 4-bit case the top row bytes 12 30 are indices 1, 2, 3, so red,
    // green, blue; the last half byte is padding. An index beyond a short table reads as black.
    const Colors table = {K, R, G, B};
    // Data rows are in storage order: bottom row first unless the height is negative.
    const SourceCase cases[] = {
        {.name = "1 bit",
         .bits = 1,
         .table = {K, R},
         .data = Rows({0x40, 0, 0, 0}, {0xA0, 0, 0, 0}),
         .expected = {R, K, R, K, R, K}},
        {.name = "1 bit, biClrUsed 0",
         .bits = 1,
         .table = {K, R},
         .uncounted = true,
         .data = Rows({0x40, 0, 0, 0}, {0xA0, 0, 0, 0}),
         .expected = {R, K, R, K, R, K}},
        {.name = "4 bits", .bits = 4, .table = table, .data = Rows({0x30, 0x10, 0, 0}, {0x12, 0x30, 0, 0})},
        {.name = "8 bits", .bits = 8, .table = table, .data = Rows({3, 0, 1, 0}, {1, 2, 3, 0})},
        {.name = "8 bits top-down", .bits = 8, .height = -2, .table = table, .data = Rows({1, 2, 3, 0}, {3, 0, 1, 0})},
        {.name = "8 bits short table",
         .bits = 8,
         .table = {K, R, G},
         .data = Rows({3, 0, 1, 0}, {1, 2, 3, 0}),
         .expected = {R, G, K, K, K, R}},
        {.name = "16 bits",
         .bits = 16,
         .data = Rows({0x1F, 0, 0, 0, 0, 0x7C, 0, 0}, {0, 0x7C, 0xE0, 0x03, 0x1F, 0, 0, 0})},
        {.name = "16 bits 5-6-5",
         .bits = 16,
         .compression = BI_BITFIELDS,
         .masks = {0xF800, 0x07E0, 0x001F},
         .data = Rows({0x1F, 0, 0, 0, 0, 0xF8, 0, 0}, {0, 0xF8, 0xC0, 0x07, 0x1F, 0, 0, 0})},
        {.name = "24 bits top-down",
         .bits = 24,
         .height = -2,
         .data = Rows({0, 0, 0xF8, 0, 0xF8, 0, 0xF8, 0, 0, 0, 0, 0}, {0xF8, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0, 0, 0})},
        {.name = "32 bits",
         .bits = 32,
         .data = Rows({0xF8, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0xF8, 0xFF},
                      {0, 0, 0xF8, 0xFF, 0, 0xF8, 0, 0xFF, 0xF8, 0, 0, 0xFF})},
        {.name = "32 bits 10-10-10",
         .bits = 32,
         .compression = BI_BITFIELDS,
         .masks = {0x3FF00000, 0x000FFC00, 0x000003FF},
         .data = Rows({0xE0, 0x03, 0, 0xC0, 0, 0, 0, 0xC0, 0, 0, 0, 0xFE},
                      {0, 0, 0, 0xFE, 0, 0x80, 0x0F, 0xC0, 0xE0, 0x03, 0, 0xC0})},
        {.name = "rle8",
         .bits = 8,
         .compression = BI_RLE8,
         .table = table,
         .data = Rows({0, 3, 3, 0, 1, 0, 0, 0}, {1, 1, 1, 2, 1, 3, 0, 1})},
        {.name = "rle4",
         .bits = 4,
         .compression = BI_RLE4,
         .table = table,
         .data = Rows({0, 3, 0x30, 0x10, 0, 0}, {2, 0x12, 1, 0x30, 0, 1})},
    };
    // Masked channels are scaled to 8 bits. At 10-10-10 the bytes 00 00 00 FE form 0xFE000000; the
    // red mask leaves 0x3E0, and dropping two bits gives 0xF8. The rle8 data starts with an
    // absolute run: 0, 3, then indices 3, 0, 1 and a pad byte, followed by 0, 0 to end the row.
    for (const SourceCase& c : cases) {
        const Picture p = Make(c);
        // The 24-bit surface shows the decoded colour as it is. The 8-bit one adds the search in
        // kDestTable, where a slightly wrong colour could land on a near miss.
        for (const int destBits : {24, 8}) {
            SCOPED_TRACE(std::string(c.name) + " onto " + std::to_string(destBits) + " bits");
            Canvas canvas(3, 2, destBits, kDestTable);
            EXPECT_EQ(Draw(canvas, p, 0, 0, 3, 2, 0, 0, 3, 2), 2);
            Colors pixels = canvas.Pixels();
#ifdef _WIN32
            // The system may fill the low bits of a widened channel (Wine repeats the high ones).
            if (c.bits == 16)
                for (COLORREF& pixel : pixels) pixel &= 0xF8F8F8;
#endif
            EXPECT_EQ(pixels, c.expected);
        }
    }
}

// Which lines a reduction deletes and where an enlargement doubles are the system's choice; the
// stand-in takes the source pixel under each destination pixel's centre.
TEST(Gdi, StretchDIBitsScalesByNearestNeighbour) {
    const Picture small = Rgb24(2, 2, {R, G, B, W});
    // Each pixel carries its own position: red is 0x10 plus 0x40 per column and green is 0x40 per
    // row, so column 2, row 1 is 0x004090. The result then tells which source pixel was taken.
    Colors big;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) big.push_back(static_cast<COLORREF>(0x10 + x * 0x40 + (y * 0x40 << 8)));
    const Picture large = Rgb24(4, 4, big);
    Canvas up(4, 4, 24);
    SetStretchBltMode(up.dc(), COLORONCOLOR);
    // Twice the size in both directions turns each source pixel into a 2 x 2 block.
    EXPECT_EQ(Draw(up, small, 0, 0, 4, 4, 0, 0, 2, 2), 4);
    EXPECT_EQ(up.Pixels(), (Colors{R, R, G, G, R, R, G, G, B, B, W, W, B, B, W, W}));

    Canvas down(2, 2, 24);
    // In its default mode, BLACKONWHITE, the system combines the lines it removes with those it
    // keeps. COLORONCOLOR just drops them, so whole source pixels survive.
    SetStretchBltMode(down.dc(), COLORONCOLOR);
    EXPECT_EQ(Draw(down, large, 0, 0, 2, 2, 0, 0, 4, 4), 2);
    const Colors kept = down.Pixels();
#ifdef _WIN32
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const COLORREF c = kept[static_cast<std::size_t>(y * 2 + x)];
            const int column = static_cast<int>((c & 0xFF) - 0x10) / 0x40, row = static_cast<int>(c >> 8 & 0xFF) / 0x40;
            // Any pixel of the matching 2 x 2 block will do. The remainder 0x10 shows that red is
            // an original value and not a blend.
            EXPECT_TRUE(column / 2 == x && row / 2 == y && (c & 0xFF) % 0x40 == 0x10) << std::hex << c;
        }
#else
    // The centre of destination column 0 falls at source position 1 and that of column 1 at 3;
    // rows work alike. That picks (1, 1), (3, 1), (1, 3) and (3, 3), at indices 5, 7, 13 and 15.
    EXPECT_EQ(kept, (Colors{big[5], big[7], big[13], big[15]}));
#endif

    const Picture pair = Rgb24(2, 1, {R, G});
    Canvas wide(5, 1, 24);
    SetStretchBltMode(wide.dc(), COLORONCOLOR);
    EXPECT_EQ(Draw(wide, pair, 0, 0, 5, 1, 0, 0, 2, 1), 1);
#ifdef _WIN32
    EXPECT_EQ(wide.Pixels(), (Colors{R, R, R, G, G}));
#else
    // The five centres fall at 0.2, 0.6, 1.0, 1.4 and 1.8 in the source, so two take pixel 0 and
    // three take pixel 1.
    EXPECT_EQ(wide.Pixels(), (Colors{R, R, G, G, G}));  // by the pixel centres
#endif
}

// Cases where Wine departs from the documented system, by source orientation.
enum class WineDeparts { never, topDown, always };

// Runs the cases whose departure matches, with the source stored either way: the rectangles are in
// picture coordinates.
void DrawMirroredAndClipped(bool departing) {
    struct Case {
        const char* name;
        // Destination rectangle, then source rectangle. With a negative extent the origin is the
        // far edge: x = 3 with w = -3 covers columns 2, 1, 0 in that order.
        int x, y, w, h, xs, ys, ws, hs;
        Colors expected;
        WineDeparts wine = WineDeparts::never;
    };
    // For "above and left" the destination starts at (-1, -1), so surface pixel (0, 0) shows
    // picture pixel (1, 1), which is black, and its right neighbour shows red. Clipping must not
    // shift or rescale the picture. Destination pixels whose source lies outside the picture keep
    // the background.
    const Case cases[] = {
        {"plain", 0, 0, 3, 2, 0, 0, 3, 2, kPicture},
        {"destination mirrored across", 3, 0, -3, 2, 0, 0, 3, 2, {B, G, R, R, K, B}},
        {"source mirrored across", 0, 0, 3, 2, 3, 0, -3, 2, {B, G, R, R, K, B}},
        {"both mirrored across", 3, 0, -3, 2, 3, 0, -3, 2, kPicture},
        {"destination mirrored down", 0, 2, 3, -2, 0, 0, 3, 2, {B, K, R, R, G, B}},
        {"source mirrored down", 0, 0, 3, 2, 0, 2, 3, -2, {B, K, R, R, G, B}},
        {"above and left", -1, -1, 3, 2, 0, 0, 3, 2, {K, R, M, M, M, M}},
        {"below and right", 2, 1, 3, 2, 0, 0, 3, 2, {M, M, M, M, M, R}},
        {"mirrored and clipped", 2, 0, -3, 1, 0, 0, 3, 1, {G, R, M, M, M, M}, WineDeparts::topDown},
        {"off the surface", 10, 10, 3, 2, 0, 0, 3, 2, {M, M, M, M, M, M}},
        {"source past the picture", 0, 0, 3, 2, 1, 0, 3, 2, {G, B, M, K, R, M}},
        {"source before the picture", 0, 0, 3, 2, -1, -1, 3, 2, {M, M, M, M, R, G}, WineDeparts::topDown},
        {"huge extent", 0, 0, 2147483647, 2, 0, 0, 3, 2, {R, R, R, B, B, B}, WineDeparts::always},
        {"huge mirrored extent", 3, 0, -2147483647, 2, 0, 0, 3, 2, {R, R, R, B, B, B}, WineDeparts::always},
        {"part of the bottom row", 0, 0, 2, 1, 1, 1, 2, 1, {K, R, M, M, M, M}, WineDeparts::topDown},
        {"part of the top row", 1, 1, 2, 1, 0, 0, 2, 1, {M, M, M, M, R, G}},
    };
    // Both storage orders must give the same pixels, since the rectangles refer to the picture and
    // not to memory.
    for (const bool bottomUp : {false, true}) {
        const Picture picture = Rgb24(3, 2, kPicture, bottomUp);
        for (const Case& c : cases) {
            const bool departs = c.wine == WineDeparts::always || (c.wine == WineDeparts::topDown && !bottomUp);
            // Each call runs one group, so the two tests that call this function divide the cases
            // without overlap.
            if (departs != departing) continue;
            SCOPED_TRACE(std::string(c.name) + (bottomUp ? ", bottom-up" : ", top-down"));
            Canvas canvas(3, 2, 24);
            // Grey does not occur in kPicture, so pixels left alone can be told from black ones
            // that were drawn.
            canvas.Fill(M);
            // The result is the requested height without its sign, not the number of rows that
            // reached the surface: "off the surface" still returns 2.
            EXPECT_EQ(Draw(canvas, picture, c.x, c.y, c.w, c.h, c.xs, c.ys, c.ws, c.hs), std::abs(c.h));
            EXPECT_EQ(canvas.Pixels(), c.expected);
        }
    }
}

TEST(Gdi, StretchDIBitsMirrorsAndClips) { DrawMirroredAndClipped(false); }

TEST(Gdi, StretchDIBitsTakesPartOfTopDownRowsAndHugeExtents) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine misplaces the rows of a top-down source cut to part of its height (against the "
                    "documented top-left origin) and overflows on extents near INT_MAX";
#endif
    DrawMirroredAndClipped(true);
}

#ifdef _WIN32
// Only the system halftones: the stand-in takes the nearest pixel in every mode.
TEST(Gdi, HalftoneAveragesWhatItReduces) {
    if (RunsUnderWine())
        GTEST_SKIP() << "Wine's HALFTONE interpolates between pixel centres, so a 2:1 reduction samples "
                        "instead of averaging its blocks";
    // Every 2 x 2 block holds two black and two white pixels, so its average is a middle grey.
    Colors board;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) board.push_back((x + y) % 2 == 0 ? K : 0xFFFFFF);
    const Picture checkerboard = Rgb24(4, 4, board, true);
    Canvas canvas(2, 2, 24);
    EXPECT_EQ(SetStretchBltMode(canvas.dc(), HALFTONE), BLACKONWHITE);
    EXPECT_EQ(GetStretchBltMode(canvas.dc()), HALFTONE);
    EXPECT_EQ(Draw(canvas, checkerboard, 0, 0, 2, 2, 0, 0, 4, 4), 2);
    for (const COLORREF c : canvas.Pixels())
        for (const int shift : {0, 8, 16}) {
            const int channel = static_cast<int>(c >> shift & 0xFF);
            // The range is wide because the exact rounding belongs to the system. Picking one
            // pixel would give 0x00 or 0xFF, and both fail.
            EXPECT_TRUE(channel > 0x40 && channel < 0xC0) << std::hex << c;
        }
}
#endif

TEST(Gdi, StretchDIBitsCombinesByRasterOperation) {
    // In both low channels the bits of S and D meet in all four combinations, so each operation in
    // the list gives a different result. SRCERASE, for example, is S and not D: F0 with 55 is 50,
    // and CC with AA is 88.
    constexpr COLORREF S = 0x00F0CC, D = 0x00AA55;
    struct Case {
        std::uint32_t rop;
        COLORREF expected;
    };
    const Case cases[] = {
        {SRCCOPY, S},          {SRCPAINT, 0x00FADD},   {SRCAND, 0x00A044},      {SRCINVERT, 0x005A99},
        {SRCERASE, 0x005088},  {NOTSRCCOPY, 0xFF0F33}, {NOTSRCERASE, 0xFF0522}, {MERGEPAINT, 0xFFAF77},
        {DSTINVERT, 0xFF55AA}, {BLACKNESS, 0x000000},  {WHITENESS, 0xFFFFFF},
    };
    const Picture source = Rgb24(1, 1, {S});
    for (const Case& c : cases) {
        Canvas canvas(1, 1, 24);
        canvas.Fill(D);
        EXPECT_EQ(Draw(canvas, source, 0, 0, 1, 1, 0, 0, 1, 1, c.rop), 1) << std::hex << c.rop;
        EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), c.expected) << std::hex << c.rop;
    }
    Canvas canvas(1, 1, 24);
    canvas.Fill(D);
    // An unknown operation code returns 0 and leaves the pixel as it was.
    EXPECT_EQ(Draw(canvas, source, 0, 0, 1, 1, 0, 0, 1, 1, 0x00123456), 0);
    EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), D);

    // On a palette surface the stand-in combines colours and takes the nearest entry; the system
    // combines the indices themselves (R is entry 4, W entry 7; ~7 is past the table, read as black).
    Canvas indexed(2, 1, 8, kDestTable);
    FillRectColor(indexed.dc(), 0, 0, 2, 1, R);
    const Picture red = Rgb24(1, 1, {R});
    EXPECT_EQ(Draw(indexed, red, 0, 0, 1, 1, 0, 0, 1, 1, SRCINVERT), 1);
    EXPECT_EQ(Draw(indexed, red, 1, 0, 1, 1, 0, 0, 1, 1, SRCPAINT), 1);
#ifdef _WIN32
    EXPECT_EQ(indexed.Pixels(), (Colors{M, R}));
#else
    EXPECT_EQ(indexed.Pixels(), (Colors{K, R}));
#endif
    FillRectColor(indexed.dc(), 0, 0, 2, 1, W);
    EXPECT_EQ(Draw(indexed, red, 0, 0, 2, 1, 0, 0, 1, 1, DSTINVERT), 1);
    EXPECT_EQ(indexed.Pixels(), (Colors{K, K}));
}

TEST(Gdi, StretchDIBitsRefusesBadInput) {
    Canvas canvas(3, 2, 24);
    canvas.Fill(M);
    // Each case has one header field, or one pair of fields, that cannot be used. The RLE cases
    // with a mismatched bit count state a length, so that the length is not what gets them
    // refused.
    struct Case {
        const char* name;
        int bits;
        std::uint32_t compression;
        int width, height;
        std::uint32_t sizeImage;
    };
    const Case cases[] = {
        {"12 bits", 12, BI_RGB, 3, 2, 0},
        {"rle8 without length", 8, BI_RLE8, 3, 2, 0},
        {"rle8 at 4 bits", 4, BI_RLE8, 3, 2, 16},
        {"rle4 at 8 bits", 8, BI_RLE4, 3, 2, 16},
        {"bit fields at 24", 24, BI_BITFIELDS, 3, 2, 0},
        {"jpeg", 24, 4, 3, 2, 16},
        {"no width", 24, BI_RGB, 0, 2, 0},
        {"no height", 24, BI_RGB, 3, 0, 0},
    };
    const Bytes data(64, 0);
    for (const Case& c : cases) {
        BITMAPINFO info = Info(c.width, c.height, c.bits, c.compression);
        info.bmiHeader.biSizeImage = c.sizeImage;
        EXPECT_EQ(StretchDIBits(canvas.dc(), 0, 0, 3, 2, 0, 0, 3, 2, data.data(), &info, DIB_RGB_COLORS, SRCCOPY), 0)
            << c.name;
    }
    const void* bits = kPicture24.bits.data();
    const BITMAPINFO* info = &kPicture24.info;
    const HDC dc = canvas.dc();
    // From here on the header and bits are good and one argument at a time is bad: null bits, null
    // header, colour usage, each of the four extents, and the DC.
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 3, 2, nullptr, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 3, 2, bits, nullptr, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 3, 2, bits, info, 1, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 0, 2, 0, 0, 3, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 0, 0, 0, 3, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 0, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 3, 0, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(12345678, 0, 0, 3, 2, 0, 0, 3, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    // A refused call must not draw at all, so the grey from the start is still in all six pixels.
    EXPECT_EQ(canvas.Pixels(), Colors(6, M));
}

TEST(Gdi, RleCodesAreDecodedLeniently) {
    const Colors table = {K, R, G, B};
    struct Case {
        const char* name;
        std::uint32_t compression;
        int width, height;
        Bytes stream;
        Colors expected;  // top row first
        // On the system pixels the codes skip keep what was there; how it treats a stream that ends
        // inside a code, or without its end, is its own: unchecked when empty.
        Colors system;
    };
    // The first stream starts at the bottom left: two red pixels, then a delta of 1 right and 1 up
    // to column 3, one green pixel, and the end of the row. The run of nine blue is cut to the
    // four columns of the top row. The red pixel after that lies above the picture and is dropped.
    const Case cases[] = {
        {"runs, delta, clipped run, codes past the last row",
         BI_RLE8,
         4,
         3,
         {2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 9, 3, 0, 0, 1, 1, 0, 1},
         {B, B, B, B, K, K, K, G, R, R, K, K},
         {B, B, B, B, M, M, M, G, R, R, M, M}},
        {"absolute run cut short", BI_RLE8, 4, 1, {0, 5, 1, 2}, {R, G, K, K}},
        {"delta cut short", BI_RLE8, 4, 1, {1, 1, 0, 2, 5}, {R, K, K, K}},
        {"delta past the right edge", BI_RLE8, 2, 2, {0, 2, 9, 0, 1, 1, 0, 0, 1, 2, 0, 1}, {G, K, K, K}, {G, M, M, M}},
        {"delta past the last row", BI_RLE8, 2, 2, {1, 1, 0, 2, 0, 9, 1, 2, 0, 1}, {K, K, R, K}, {M, M, R, M}},
        {"odd length", BI_RLE8, 2, 1, {1, 1, 1}, {R, K}},
        {"no end of bitmap", BI_RLE8, 2, 2, {2, 3, 0, 0, 2, 2}, {G, G, B, B}},
        {"rle4 runs and an odd absolute run",
         BI_RLE4,
         5,
         2,
         {5, 0x13, 0, 0, 0, 5, 0x12, 0x31, 0x20, 0x00, 0, 1},
         {R, G, B, R, G, R, B, R, B, R},
         {R, G, B, R, G, R, B, R, B, R}},
        {"rle4 absolute run cut short", BI_RLE4, 5, 1, {0, 5, 0x12, 0x31}, {R, G, B, R, K}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BITMAPINFO info = Info(c.width, c.height, c.compression == BI_RLE8 ? 8 : 4, c.compression, table);
        // States exactly the bytes in the stream, which is what makes the streams that end early
        // really end there.
        info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(c.stream.size());
        for (const int destBits : {24, 8}) {
            Canvas canvas(c.width, c.height, destBits, kDestTable);
            canvas.Fill(M);
            // The full height is returned even for a stream that breaks off early, so the result
            // says nothing about how much was decoded.
            EXPECT_EQ(StretchDIBits(canvas.dc(), 0, 0, c.width, c.height, 0, 0, c.width, c.height, c.stream.data(),
                                    &info, DIB_RGB_COLORS, SRCCOPY),
                      c.height);
#ifdef _WIN32
            // An empty list means that only the returned line count is checked on the system.
            if (!c.system.empty()) {
                EXPECT_EQ(canvas.Pixels(), c.system);
            }
#else
            EXPECT_EQ(canvas.Pixels(), c.expected);
#endif
        }
    }
}

TEST(Gdi, RlePartsAreDecodedWhereTheyAreDrawn) {
    // Picture, top row first: B B B B / K K K G / R R K K.
    const Bytes stream = {2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 4, 3, 0, 1};
    // The positive height matters: RLE rows run from the bottom up, so the first run in the stream
    // belongs to the last row of the picture.
    BITMAPINFO info = Info(4, 3, 8, BI_RLE8, {K, R, G, B});
    info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(stream.size());
    struct Case {
        const char* name;
        int xs, ys, ws, hs;
        Colors expected;
    };
    // Source rectangles count from the top left of the picture. "Lower right" takes columns 1 to 3
    // of rows 1 and 2: K K G, then R K K. The mirrored case starts at (3, 2) and runs back, so it
    // reads row 1 before row 0 and columns 2, 1, 0.
    const Case cases[] = {
        {"lower right", 1, 1, 3, 2, {K, K, G, R, K, K}},
        {"upper left mirrored", 3, 2, -3, -2, {K, K, K, B, B, B}},
#ifdef _WIN32
        {"two columns to three", 2, 1, 2, 1, {K, K, G, K, K, G}},  // where the middle column comes from is the system's
#else
        {"two columns to three", 2, 1, 2, 1, {K, G, G, K, G, G}},  // by the pixel centres
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(3, 2, 24);
        EXPECT_EQ(StretchDIBits(canvas.dc(), 0, 0, 3, 2, c.xs, c.ys, c.ws, c.hs, stream.data(), &info, DIB_RGB_COLORS,
                                SRCCOPY),
                  2);
        EXPECT_EQ(canvas.Pixels(), c.expected);
    }
}

TEST(Gdi, RandomRleStreamsStayInBounds) {
    // The fixed seed gives the same streams on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    // One surface serves all rounds. Its pixels are not compared; only the returned line count and
    // the memory accesses matter here.
    Canvas canvas(6, 5, 24);
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t compression = round % 2 == 0 ? BI_RLE8 : BI_RLE4;
        // Widths of 1 to 7 and heights of 1 to 6 lie on both sides of the 6 x 5 surface, so rounds
        // both enlarge and reduce.
        const int width = 1 + static_cast<int>(random() % 7);
        const int height = 1 + static_cast<int>(random() % 6);
        Bytes stream(1 + random() % 48);  // exactly as long as it claims, so any overread is caught
        // About one byte in four is forced to 0, 1 or 2. A 0 starts an escape, and 0, 1 or 2 after
        // it means end of row, end of bitmap or delta; evenly random bytes would rarely form
        // these.
        for (std::uint8_t& b : stream) b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 3 : random());
        BITMAPINFO info = Info(width, height, compression == BI_RLE8 ? 8 : 4, compression, {K, R, G, B});
        info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(stream.size());
        // Every third round draws upside down, starting from y = 5 with height -5. The line count
        // expected is 5 either way.
        const int h = round % 3 == 0 ? -5 : 5;
        EXPECT_EQ(StretchDIBits(canvas.dc(), 0, h < 0 ? 5 : 0, 6, h, 0, 0, width, height, stream.data(), &info,
                                DIB_RGB_COLORS, SRCCOPY),
                  5);
    }
}

}  // namespace
}  // namespace px
