/*
 * Checks what StretchDIBits paints: each source format, scaling, mirroring, clipping, raster
 * operations, and the input it must refuse. A SourceCase goes through Make to become a Picture,
 * Draw puts a Picture on a Canvas, and the canvas is read back with the top row first. The return
 * value is checked along with the pixels: the destination height without its sign, or 0 for a
 * refused call. Where the system's result may differ, _WIN32 branches hold expectations of their
 * own or skip the test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GdiCanvas.h"
#include "pixdrop/platform/Gdi.h"

#ifdef _WIN32
// Declared here rather than through the system header, whose macros would rename px's names.
extern "C" __declspec(dllimport) void* __stdcall GetModuleHandleW(const wchar_t* name);
extern "C" __declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);

namespace {
// Wine's ntdll exports wine_get_version and the one in Windows does not. The module is loaded in
// every process, so asking for its handle is enough.
bool RunsUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
}  // namespace
#endif

namespace px {
namespace {

using namespace gditest;

// With BI_BITFIELDS the masks stand where the colour table would begin, in the order red, green,
// blue. They are copied as raw bytes because the table's element type is not an integer.
void SetMasks(BITMAPINFO& info, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    const std::uint32_t masks[3] = {red, green, blue};
    std::memcpy(info.bmiColors, masks, sizeof masks);
}

// Source rectangles are in picture coordinates from the top left, whichever way the rows are
// stored.
int Draw(const Canvas& canvas, const Picture& p, int x, int y, int w, int h, int xs, int ys, int ws, int hs,
         std::uint32_t rop = SRCCOPY) {
    return StretchDIBits(canvas.dc(), x, y, w, h, xs, ys, ws, hs, p.bits.data(), &p.info, DIB_RGB_COLORS, rop);
}

// Describes a 3-pixel-wide source. A negative height means that data starts with the top row, and
// uncompressed rows must include their padding to 4 bytes. Unless a case says otherwise, it has to
// come out as kPicture.
struct SourceCase {
    const char* name;
    int bits;
    int height = 2;
    std::uint32_t compression = BI_RGB;
    Colors table;
    bool uncounted = false;  // biClrUsed left 0 though the table is there
    // Empty, or red, green and blue together: Make reads three as soon as there is one.
    std::vector<std::uint32_t> masks;
    Bytes data;
    Colors expected = kPicture;  // top row first
};

// Two rows of pixel data, in storage order.
Bytes Rows(Bytes first, const Bytes& second) {
    // For the run-length cases the parts are code streams, and the first must end with its own
    // end-of-line code, since nothing is put between them.
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Picture Make(const SourceCase& c) {
    Picture p{Info(3, c.height, c.bits, c.compression, c.table), c.data};
    // A count of 0 stands for the full table of the bit depth, which is 2 entries at 1 bit.
    if (c.uncounted) p.info.bmiHeader.biClrUsed = 0;
    if (!c.masks.empty()) SetMasks(p.info, c.masks[0], c.masks[1], c.masks[2]);
    // Compressed data has no length that follows from the picture's size, and a stream without one
    // is refused.
    if (c.compression == BI_RLE8 || c.compression == BI_RLE4)
        p.info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(c.data.size());
    return p;
}

// The values are chosen to give exactly F8 in a full channel. In 5-6-5 the green 0x07C0 is 62 of
// 63, and 62 * 4 = 0xF8, where 63 would give FC. In 10-10-10 the red bits hold 0x3E0, and dropping
// two leaves F8; the top two bits lie outside all masks and must not matter, like the FF byte of
// the plain 32-bit case.
TEST(Gdi, StretchDIBitsReadsEveryFormat) {
    // Indices 1 2 3 over 3 0 1 spell kPicture. The short table lacks entry 3, so those pixels are
    // expected black. The 1-bit rows 0xA0 and 0x40 are the bits 101 and 010.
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
    for (const SourceCase& c : cases) {
        const Picture p = Make(c);
        // The 8-bit surface can only hold the colours of its table, so the same source also
        // exercises the search for the matching entry.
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
    // Each colour tells its place: red is 0x10 plus 0x40 per column, green is 0x40 per row. That
    // lets the check below work out which source pixel was kept.
    Colors big;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) big.push_back(static_cast<COLORREF>(0x10 + x * 0x40 + (y * 0x40 << 8)));
    const Picture large = Rgb24(4, 4, big);
    Canvas up(4, 4, 24);
    SetStretchBltMode(up.dc(), COLORONCOLOR);
    EXPECT_EQ(Draw(up, small, 0, 0, 4, 4, 0, 0, 2, 2), 4);
    EXPECT_EQ(up.Pixels(), (Colors{R, R, G, G, R, R, G, G, B, B, W, W, B, B, W, W}));

    Canvas down(2, 2, 24);
    // The default mode BLACKONWHITE combines dropped lines with kept ones, which would blend the
    // colours; COLORONCOLOR just drops them.
    SetStretchBltMode(down.dc(), COLORONCOLOR);
    EXPECT_EQ(Draw(down, large, 0, 0, 2, 2, 0, 0, 4, 4), 2);
    const Colors kept = down.Pixels();
#ifdef _WIN32
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            // Either line of a pair may survive. Red 0x90 means column (0x90 - 0x10) / 0x40 = 2,
            // which belongs to destination column 1. The remainder 0x10 shows that the colour was
            // copied and not mixed.
            const COLORREF c = kept[static_cast<std::size_t>(y * 2 + x)];
            const int column = static_cast<int>((c & 0xFF) - 0x10) / 0x40, row = static_cast<int>(c >> 8 & 0xFF) / 0x40;
            EXPECT_TRUE(column / 2 == x && row / 2 == y && (c & 0xFF) % 0x40 == 0x10) << std::hex << c;
        }
#else
    // The centre of destination pixel 0 falls on 0.5 * 2 = 1 and that of pixel 1 on 3, so rows and
    // columns 1 and 3 remain.
    EXPECT_EQ(kept, (Colors{big[5], big[7], big[13], big[15]}));
#endif

    const Picture pair = Rgb24(2, 1, {R, G});
    Canvas wide(5, 1, 24);
    SetStretchBltMode(wide.dc(), COLORONCOLOR);
    EXPECT_EQ(Draw(wide, pair, 0, 0, 5, 1, 0, 0, 2, 1), 1);
#ifdef _WIN32
    EXPECT_EQ(wide.Pixels(), (Colors{R, R, R, G, G}));
#else
    // The centres fall at 0.2, 0.6, 1.0, 1.4 and 1.8 of the source; the third lies on the border
    // and belongs to the right pixel.
    EXPECT_EQ(wide.Pixels(), (Colors{R, R, G, G, G}));  // by the pixel centres
#endif
}

// Cases where Wine departs from the documented system, by source orientation.
enum class WineDeparts { never, topDown, always };

// Runs the cases whose departure matches, with the source stored either way: the rectangles are in
// picture coordinates.
void DrawMirroredAndClipped(bool departing) {
    // The destination rectangle comes first, then the source. A negative extent runs left or up
    // from its starting edge, so x 3 with w -3 covers columns 2, 1, 0 in that order.
    struct Case {
        const char* name;
        int x, y, w, h, xs, ys, ws, hs;
        Colors expected;
        WineDeparts wine = WineDeparts::never;
    };
    // Clipping must not shift the rest. In "mirrored and clipped" the picture runs left from
    // column 1, so R lands there, G in column 0, and B is cut off. Source pixels outside the
    // picture leave the destination alone, as the M in "source past the picture" shows. With a
    // huge extent, all three visible columns still lie within the first source pixel.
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
    for (const bool bottomUp : {false, true}) {
        const Picture picture = Rgb24(3, 2, kPicture, bottomUp);
        for (const Case& c : cases) {
            // Decided for each pair of case and orientation, so the two tests below split the 32
            // pairs between them: 7 depart and 25 do not, and none runs twice.
            const bool departs = c.wine == WineDeparts::always || (c.wine == WineDeparts::topDown && !bottomUp);
            if (departs != departing) continue;
            SCOPED_TRACE(std::string(c.name) + (bottomUp ? ", bottom-up" : ", top-down"));
            Canvas canvas(3, 2, 24);
            canvas.Fill(M);
            // The height asked for is returned whatever clipping leaves, even for a rectangle
            // wholly off the surface.
            EXPECT_EQ(Draw(canvas, picture, c.x, c.y, c.w, c.h, c.xs, c.ys, c.ws, c.hs), std::abs(c.h));
            EXPECT_EQ(canvas.Pixels(), c.expected);
        }
    }
}

TEST(Gdi, StretchDIBitsMirrorsAndClips) { DrawMirroredAndClipped(false); }

// The same cases as above, limited to those marked as departing for the orientation in use.
TEST(Gdi, StretchDIBitsTakesPartOfTopDownRowsAndHugeExtents) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine misplaces the rows of a top-down source cut to part of its height (against the "
                    "documented top-left origin) and overflows on extents near INT_MAX";
#endif
    // GTEST_SKIP returns from the test, so this line is only reached on other platforms.
    DrawMirroredAndClipped(true);
}

#ifdef _WIN32
// Only the system halftones: the stand-in takes the nearest pixel in every mode.
TEST(Gdi, HalftoneAveragesWhatItReduces) {
    if (RunsUnderWine())
        GTEST_SKIP() << "Wine's HALFTONE interpolates between pixel centres, so a 2:1 reduction samples "
                        "instead of averaging its blocks";
    // Each 2 x 2 block has two black and two white pixels, so averaging gives a middle grey, while
    // picking a single pixel would give 0 or FF. The limits 0x40 and 0xC0 leave room for rounding
    // and weighting.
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
            EXPECT_TRUE(channel > 0x40 && channel < 0xC0) << std::hex << c;
        }
}
#endif

TEST(Gdi, StretchDIBitsCombinesByRasterOperation) {
    // F0 against AA and CC against 55 each contain all four pairings of a source and a destination
    // bit, so a wrong operation shows in the result. SRCERASE, source and not destination, gives
    // F0 & 55 = 50 and CC & AA = 88.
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
        // A new canvas for each operation, since the result depends on what the destination held
        // before.
        Canvas canvas(1, 1, 24);
        canvas.Fill(D);
        EXPECT_EQ(Draw(canvas, source, 0, 0, 1, 1, 0, 0, 1, 1, c.rop), 1) << std::hex << c.rop;
        EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), c.expected) << std::hex << c.rop;
    }
    Canvas canvas(1, 1, 24);
    canvas.Fill(D);
    // An operation outside the list is refused with 0 and must leave the pixel as it was.
    EXPECT_EQ(Draw(canvas, source, 0, 0, 1, 1, 0, 0, 1, 1, 0x00123456), 0);
    EXPECT_EQ(GetPixel(canvas.dc(), 0, 0), D);

    // On a palette surface the stand-in combines colours and takes the nearest entry; the system
    // combines the indices themselves (R is entry 4, W entry 7; ~7 is past the table, read as black).
    Canvas indexed(2, 1, 8, kDestTable);
    FillRectColor(indexed.dc(), 0, 0, 2, 1, R);
    const Picture red = Rgb24(1, 1, {R});
    // Combining colours gives R ^ R = black. Combining indices gives 4 ^ 4 = 0, and entry 0 of the
    // table is M. With SRCPAINT both ways arrive at R again.
    EXPECT_EQ(Draw(indexed, red, 0, 0, 1, 1, 0, 0, 1, 1, SRCINVERT), 1);
    EXPECT_EQ(Draw(indexed, red, 1, 0, 1, 1, 0, 0, 1, 1, SRCPAINT), 1);
#ifdef _WIN32
    EXPECT_EQ(indexed.Pixels(), (Colors{M, R}));
#else
    EXPECT_EQ(indexed.Pixels(), (Colors{K, R}));
#endif
    FillRectColor(indexed.dc(), 0, 0, 2, 1, W);
    // The inverse of F8F8F8 is 070707, whose nearest entry is K, so here both ways agree. The
    // source has no influence on DSTINVERT.
    EXPECT_EQ(Draw(indexed, red, 0, 0, 2, 1, 0, 0, 1, 1, DSTINVERT), 1);
    EXPECT_EQ(indexed.Pixels(), (Colors{K, K}));
}

TEST(Gdi, StretchDIBitsRefusesBadInput) {
    Canvas canvas(3, 2, 24);
    canvas.Fill(M);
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
    // 64 bytes are more than the 24 that a 3 x 2 picture takes at 24 bits, the deepest listed, so
    // too little data is not the reason for a refusal.
    const Bytes data(64, 0);
    for (const Case& c : cases) {
        BITMAPINFO info = Info(c.width, c.height, c.bits, c.compression);
        // The run-length cases that carry a length fail only for their bit depth; the one with 0
        // fails for the missing length.
        info.bmiHeader.biSizeImage = c.sizeImage;
        EXPECT_EQ(StretchDIBits(canvas.dc(), 0, 0, 3, 2, 0, 0, 3, 2, data.data(), &info, DIB_RGB_COLORS, SRCCOPY), 0)
            << c.name;
    }
    const void* bits = kPicture24.bits.data();
    const BITMAPINFO* info = &kPicture24.info;
    // From here on the picture is a good one and each call spoils a single argument: the bits, the
    // header, the colour usage, one of the four extents, or the DC.
    const HDC dc = canvas.dc();
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 3, 2, nullptr, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 3, 2, bits, nullptr, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 3, 2, bits, info, 1, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 0, 2, 0, 0, 3, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 0, 0, 0, 3, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 0, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 3, 0, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(12345678, 0, 0, 3, 2, 0, 0, 3, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
    // Checked once at the end: none of the refused calls may have painted any of the six pixels.
    EXPECT_EQ(canvas.Pixels(), Colors(6, M));
}

}  // namespace
}  // namespace px
