// Lines, shapes and text drawn by the system's device interface land where a canvas expects them,
// in the pixels of the DIB section selected into the DC, at 24 bits and on a colour table.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/win32/GdiPainting.h"
#include "platform/GdiCanvas.h"
#include "support/DibInfo.h"

namespace px {
namespace {

using pxtest::Colors;

// A COLORREF holds red in its lowest byte and blue in its third, so 0x0000FF is red and 0xFF0000
// is blue.
constexpr COLORREF K = 0x000000, W = 0xFFFFFF, R = 0x0000FF, B = 0xFF0000;
// Near misses come first: the exact colours must still win.
const Colors kTable = {0x0000F0, 0xF00000, 0xF0F0F0, K, R, B, W};

// A black DIB section of its own, whose pixels are read from the section's memory, as a DIB's
// owner reads them.
class Surface : public gditest::Canvas {
public:
    // Only the 8-bit format gets the colour table. Filling with black first lets a test tell an
    // untouched pixel from a drawn one.
    Surface(int width, int height, int bits) : Canvas(width, height, bits, bits == 8 ? kTable : Colors{}) { Fill(K); }

    COLORREF At(int x, int y) const { return DCSurface(dc())->Get(x, y); }
    // Scans the whole surface, for checks on text, where the exact pixels depend on the font.
    int Count(COLORREF c) const {
        const TSurface& surface = *DCSurface(dc());
        int n = 0;
        for (int y = 0; y < surface.height; ++y)
            for (int x = 0; x < surface.width; ++x) n += At(x, y) == c;
        return n;
    }
};

struct Format {
    const char* name;
    int bits;
    int height;
};
// A negative height makes a DIB top-down. All three formats have 32 rows, and the same y must mean
// the same row in each.
const Format kFormats[] = {{"24 bits bottom-up", 24, 32}, {"24 bits top-down", 24, -32}, {"8 bits", 8, 32}};

TEST(GdiPainting, ShapesAndLinesLandInThePixels) {
    TGdiPaintBackend backend;
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        Surface s(48, f.height, f.bits);
        // The right and bottom edges are outside: the shape covers columns 2 to 7 and rows 2 to 5,
        // so (7, 5) is outline and (8, 4) is still black.
        backend.Rectangle(s.dc(), TRect{2, 2, 8, 6}, TPen{.Color = R, .Width = 1},
                          TBrush{.Color = B, .Style = TBrushStyle::bsSolid});
        EXPECT_EQ(s.At(2, 2), R) << "outline";
        EXPECT_EQ(s.At(7, 5), R) << "last pixel inside the right and bottom edges";
        EXPECT_EQ(s.At(4, 4), B) << "filled with the brush";
        EXPECT_EQ(s.At(8, 4), K) << "right edge excluded";
        EXPECT_EQ(s.At(4, 6), K) << "bottom edge excluded";
        EXPECT_EQ(s.At(1, 1), K);

        // Columns 0 to 19 are drawn; the end point at 20 is left out.
        backend.Line(s.dc(), TPoint{0, 10}, TPoint{20, 10}, TPen{.Color = W, .Width = 1});
        for (int x = 0; x < 20; ++x) EXPECT_EQ(s.At(x, 10), W) << x;
        EXPECT_EQ(s.At(20, 10), K) << "the end point is not drawn";
        EXPECT_EQ(s.At(5, 9), K);
        EXPECT_EQ(s.At(5, 11), K);

        // A pen three wide is centred on the line, so row 20 spreads to rows 19 to 21.
        backend.Line(s.dc(), TPoint{30, 20}, TPoint{40, 20}, TPen{.Color = W, .Width = 3});
        for (int y = 19; y <= 21; ++y) EXPECT_EQ(s.At(35, y), W) << "a wide pen, row " << y;
        EXPECT_EQ(s.At(35, 23), K);

        // The box is nine pixels each way, columns 20 to 28 and rows 2 to 10, so the middle falls
        // on the single pixel (24, 6).
        backend.Ellipse(s.dc(), TRect{20, 2, 29, 11}, TPen{.Color = R, .Width = 1},
                        TBrush{.Color = B, .Style = TBrushStyle::bsSolid});
        EXPECT_EQ(s.At(24, 6), B) << "centre";
        EXPECT_EQ(s.At(20, 6), R) << "left end";
        EXPECT_EQ(s.At(24, 2), R) << "top end";
        EXPECT_EQ(s.At(20, 2), K) << "corner";
        EXPECT_EQ(s.At(29, 6), K) << "right edge excluded";

        backend.Rectangle(s.dc(), TRect{2, 24, 8, 30}, TPen{.Color = R, .Width = 1},
                          TBrush{.Color = B, .Style = TBrushStyle::bsClear});
        EXPECT_EQ(s.At(2, 24), R);
        EXPECT_EQ(s.At(4, 27), K) << "a clear brush leaves the inside";
    }
}

TEST(GdiPainting, TextOnASolidBrushFillsItsCellAndOnAClearOneLeavesItBare) {
    TGdiPaintBackend backend;
    for (const Format& f : kFormats) {
        for (const TBrushStyle style : {TBrushStyle::bsSolid, TBrushStyle::bsClear}) {
            const bool opaque = style == TBrushStyle::bsSolid;
            SCOPED_TRACE(std::string(f.name) + (opaque ? ", solid brush" : ", clear brush"));
            Surface s(48, f.height, f.bits);
            // The first family is not expected to be installed, so text must still appear when the
            // list's first choice is missing.
            const TFont font{.Families = {"No Such Family", "Arial"}, .PixelHeight = 14, .Color = W};
            // The point is the top left corner of the text's cell: (4, 3) is its first pixel, and
            // (3, 3) and (4, 2) lie just outside.
            backend.Text(s.dc(), TPoint{4, 3}, " M", font, TBrush{.Color = R, .Style = style});
            // The leading blank is all cell and no ink.
            EXPECT_EQ(s.At(4, 3), opaque ? R : K);
            EXPECT_EQ(s.At(3, 3), K);
            EXPECT_EQ(s.At(4, 2), K);
            // Pixels at the far right and in the last row show that the background ends with the
            // text and does not run to the surface's edges.
            EXPECT_EQ(s.At(47, 5), K);
            EXPECT_EQ(s.At(4, 31), K);
            // Only lower bounds are asked for, since the shape of the letter varies with the font
            // the system picks.
            EXPECT_GT(s.Count(W), 10) << "the letter shows";
            if (opaque)
                EXPECT_GT(s.Count(R), 60);
            else
                EXPECT_EQ(s.Count(R), 0);
        }
    }
}

TEST(GdiPainting, TheScreenDcAndUnknownDcsAreLeftAlone) {
    TGdiPaintBackend backend;
    const TScreenDC screen;
    // The second handle is a number that nothing here created. Drawing on either must simply
    // return, without an exception.
    for (const HDC dc : {screen.Handle(), HDC{12345678}}) {
        backend.Line(dc, TPoint{0, 0}, TPoint{5, 5}, TPen{});
        backend.Rectangle(dc, TRect{0, 0, 5, 5}, TPen{}, TBrush{});
        backend.Ellipse(dc, TRect{0, 0, 5, 5}, TPen{}, TBrush{});
        backend.Text(dc, TPoint{0, 0}, "x", TFont{}, TBrush{});
    }
    // 0xFFFFFFFF is CLR_INVALID, GetPixel's answer where there is no pixel to read.
    EXPECT_EQ(GetPixel(screen.Handle(), 0, 0), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace px
