// Lines, shapes and text painted on a DIB canvas land in the DIB's own pixels.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pixdrop/desktop/qt/QtPainting.h"
#include "pixdrop/image/PxDIB.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::BitsOf;
using pxtest::BmpSpec;
using pxtest::Load;
using pxtest::Rows;

// The paint backend is one setting shared by the whole process, so the fixture installs the Qt one
// before each test and clears it afterwards. Nothing painted in one test relies on a backend left
// behind by another, and a test may replace it midway.
class Paint : public testing::Test {
protected:
    void SetUp() override { px::InstallQtPaintBackend(); }
    void TearDown() override { px::SetPaintBackend(nullptr); }
};

// Builds a picture whose pixel values are all zero. A negative height asks for a top-down DIB.
BmpSpec Blank(int bitCount, int height, int width = 16) {
    // The row count takes the absolute height: converting -16 straight to size_t would ask for an
    // enormous vector.
    const std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(std::abs(height)),
                                                       std::vector<std::uint32_t>(static_cast<std::size_t>(width), 0));
    BmpSpec spec{.width = width,
                 .height = height,
                 .bitCount = static_cast<std::uint16_t>(bitCount),
                 .pixels = Rows(bitCount, rows)};
    // A palette picture needs a table. Index 0 is black, so the zero pixels read as black just as
    // in 24 bits, and the red, blue and white that the first two tests paint with are present
    // exactly.
    if (bitCount == 8) {
        spec.clrUsed = 4;
        spec.colors = {0x000000, 0xFF0000, 0x0000FF, 0xFFFFFF};
    }
    return spec;
}

// Equal pixel buffers, or where they first part and in how many bytes.
testing::AssertionResult SameBytes(const pxtest::Bytes& actual, const pxtest::Bytes& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    // Buffers of different size are reported by size alone, which lets the loop below index both
    // with the same i.
    if (actual.size() != expected.size())
        return testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size();
    // Starting at the size lets min() find the lowest differing index. The buffers are known to
    // differ and to have equal size here, so the loop lowers it and the message never indexes past
    // the end.
    std::size_t first = actual.size(), count = 0;
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != expected[i]) {
            first = std::min(first, i);
            ++count;
        }
    // The braces widen the bytes to int; streamed as they are, they would print as characters.
    return testing::AssertionFailure() << count << " bytes differ, the first at " << first << ": " << int{actual[first]}
                                       << ", expected " << int{expected[first]};
}

// The colour of a pixel as 0xRRGGBB, through the colour table for palette DIBs.
std::uint32_t Colour(const px::TPxDIB& dib, int x, int y) {
    // For 24 bits GetPixels gives the colour with red in its low byte; for palette DIBs it gives
    // the index into the table.
    const std::uint32_t v = dib.GetPixels(x, y);
    // Swaps the outer bytes and keeps green in place: pure red arrives as 0x0000FF and leaves as
    // 0xFF0000.
    if (dib.InternalDIB->DIBInfos.BitmapInfo.bmiHeader.biBitCount == 24)
        return (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
    const px::RGBQUAD& c = dib.InternalDIB->DIBInfos.BitmapInfo.bmiColors[v];
    return c.rgbRed << 16 | c.rgbGreen << 8 | c.rgbBlue;
}

TEST_F(Paint, ShapesLinesAndTextLandInThePixels) {
    struct Case {
        const char* name;
        int bitCount;
        int height;
    };
    // The same drawing must give the same colours in both row orders and through a palette, so one
    // set of expectations serves the three cases.
    for (const Case& c : {Case{"24 bits bottom-up", 24, 16}, Case{"24 bits top-down", 24, -16},
                          Case{"8 bits, nearest colours", 8, 16}}) {
        SCOPED_TRACE(c.name);
        px::TPxDIB dib;
        Load(dib, Blank(c.bitCount, c.height));
        {
            // The block ends the canvas before the pixels are read back through the DIB.
            px::TPxDIBCanvas canvas(dib);
            canvas.Pen.Color = 0x0000FF;    // red
            canvas.Brush.Color = 0xFF0000;  // blue
            // Left and top are included, right and bottom are not: the outline runs over columns 2
            // to 7 and rows 2 to 5, leaving columns 3 to 6 of rows 3 and 4 for the brush.
            canvas.Rectangle(2, 2, 8, 6);
            canvas.MoveTo(0, 10);
            // The pen colour is changed after MoveTo, so the line has to take the colour in force
            // at LineTo.
            canvas.Pen.Color = 0xFFFFFF;
            // The end point lies one past the last column, 15, so the row is covered whether or
            // not an end point is itself painted.
            canvas.LineTo(16, 10);
        }
        EXPECT_EQ(Colour(dib, 2, 2), 0xFF0000u);  // outline
        EXPECT_EQ(Colour(dib, 7, 5), 0xFF0000u);  // last pixel inside the right and bottom edges
        EXPECT_EQ(Colour(dib, 4, 4), 0x0000FFu);  // filled with the brush
        EXPECT_EQ(Colour(dib, 8, 4), 0x000000u);  // right edge excluded
        EXPECT_EQ(Colour(dib, 1, 1), 0x000000u);
        for (int x = 0; x < 16; ++x) EXPECT_EQ(Colour(dib, x, 10), 0xFFFFFFu) << x;
        // The row below the line stays black, which shows that the untouched pen is one pixel
        // thick.
        EXPECT_EQ(Colour(dib, 5, 11), 0x000000u);

        px::TPxDIB text;
        Load(text, Blank(c.bitCount, c.height));
        {
            px::TPxDIBCanvas canvas(text);
            // With a clear brush only the letter itself is painted, so white pixels can be counted
            // as ink.
            canvas.Brush.Style = px::TBrushStyle::bsClear;
            canvas.Font.Color = 0xFFFFFF;
            canvas.Font.PixelHeight = 14;
            canvas.TextOut(0, 0, "M");
        }
        int lit = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) lit += Colour(text, x, y) == 0xFFFFFFu;
        // The bound is loose because the number of pixels in a letter depends on the font that the
        // system supplies.
        EXPECT_GT(lit, 10) << "the letter shows";
    }
}

TEST_F(Paint, TextOnASolidBrushFillsItsCellAndOnAClearOneLeavesItBare) {
    struct Case {
        const char* name;
        int bitCount;
        px::TBrushStyle style;
    };
    for (const Case& c : {Case{"24 bits, solid brush", 24, px::TBrushStyle::bsSolid},
                          Case{"8 bits, solid brush", 8, px::TBrushStyle::bsSolid},
                          Case{"24 bits, clear brush", 24, px::TBrushStyle::bsClear}}) {
        SCOPED_TRACE(c.name);
        // The style decides what is expected of the cell: red under a solid brush, the old black
        // under a clear one.
        const bool opaque = c.style == px::TBrushStyle::bsSolid;
        px::TPxDIB dib;
        // At 48 by 32 the picture is much larger than the text cell, which leaves room to see
        // where the fill stops.
        Load(dib, Blank(c.bitCount, 32, 48));
        {
            px::TPxDIBCanvas canvas(dib);
            canvas.Brush.Color = 0x0000FF;  // red
            canvas.Brush.Style = c.style;
            canvas.Font.Color = 0xFFFFFF;
            canvas.Font.PixelHeight = 14;
            canvas.TextOut(4, 3, " M");
        }
        // The leading blank is all cell and no ink.
        EXPECT_EQ(Colour(dib, 4, 3), opaque ? 0xFF0000u : 0x000000u);
        // The four pixels checked here lie just left of the cell, just above it, at the far right
        // and on the bottom row, so a fill that spills over any side shows up.
        EXPECT_EQ(Colour(dib, 3, 3), 0x000000u);
        EXPECT_EQ(Colour(dib, 4, 2), 0x000000u);
        EXPECT_EQ(Colour(dib, 47, 5), 0x000000u);
        EXPECT_EQ(Colour(dib, 4, 31), 0x000000u);
        int lit = 0, filled = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                lit += Colour(dib, x, y) == 0xFFFFFFu;
                filled += Colour(dib, x, y) == 0xFF0000u;
            }
        EXPECT_GT(lit, 10) << "the letter shows";
        // A cell for a blank and a letter 14 pixels high holds well over a hundred pixels besides
        // the ink; the exact number depends on the font. Under a clear brush not one red pixel may
        // appear.
        if (opaque)
            EXPECT_GT(filled, 100);
        else
            EXPECT_EQ(filled, 0);
    }
}

// What a primitive paints does not depend on how much of the picture the backend copies: each is
// compared with the same drawing done by QPainter on a 32-bit copy of the whole picture, of which
// the pixels that changed are written back at their nearest table colour.
TEST_F(Paint, APrimitivePaintsAsOnACopyOfTheWholePicture) {
    constexpr int kWidth = 40;
    // A 24-bit surface has an empty table, which also makes its clrUsed zero. A negative height is
    // a top-down picture.
    struct Surface {
        const char* name;
        int bitCount;
        int height;
        std::vector<std::uint32_t> colors;
    };
    // Patterned, so that a pixel painted can be told from one left alone; the tables repeat colours,
    // whose pixels keep their index unless painted.
    const Surface surfaces[] = {
        {"1 bit", 1, 30, {0x000000, 0xFFFFFF}},
        {"4 bits",
         4,
         30,
         {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00,
          0xFFFF00, 0x0000FF, 0xFF00FF, 0x808080, 0xFFFFFF}},
        {"8 bits bottom-up", 8, 30, {0x000000, 0xFFFFFF, 0x3060A0, 0x000000, 0xF0A030, 0xFFFFFF, 0x20C040}},
        {"8 bits top-down", 8, -30, {0x000000, 0xFFFFFF, 0x3060A0, 0x000000, 0xF0A030, 0xFFFFFF, 0x20C040}},
        {"24 bits bottom-up", 24, 30, {}},
        {"24 bits top-down", 24, -30, {}},
    };
    constexpr px::TColor kInk = 0x30A0F0;   // in none of the tables
    constexpr px::TColor kFill = 0x0040C0;  // nor this
    // A TColor keeps red in its low byte, while QColor takes red, green and blue in turn: kFill,
    // 0x0040C0, becomes red 0xC0, green 0x40, blue 0.
    const auto q = [](px::TColor c) { return QColor(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF); };
    // One drawing written twice, for the canvas under test and for a plain QPainter. Both halves
    // must describe the same shape in the same pen, brush and font, so a change to one needs the
    // matching change in the other.
    struct Primitive {
        const char* name;
        std::function<void(px::TCanvas&)> onCanvas;
        std::function<void(QPainter&)> onWhole;
    };
    const Primitive primitives[] = {
        {"short diagonal line",
         [&](px::TCanvas& c) {
             c.Pen.Color = kInk;
             c.MoveTo(3, 4);
             c.LineTo(13, 9);
         },
         [&](QPainter& p) {
             // Width 0 is Qt's cosmetic pen, one pixel wide; it stands for a canvas pen whose
             // Width is left alone.
             p.setPen(QPen(q(kInk), 0));
             p.drawLine(3, 4, 13, 9);
         }},
        {"line through the picture from far outside",
         [&](px::TCanvas& c) {
             c.Pen.Color = kInk;
             c.MoveTo(-100000, 3);
             // Over 200000 columns the line falls 24 rows, so inside the picture it stays at about
             // row 15. Cutting the line at the edges and rounding the new end points could shift
             // it.
             c.LineTo(100000, 27);
         },
         [&](QPainter& p) {
             p.setPen(QPen(q(kInk), 0));
             p.drawLine(-100000, 3, 100000, 27);
         }},
        {"line leaving by the left and bottom edges",
         [&](px::TCanvas& c) {
             c.Pen.Color = kInk;
             c.MoveTo(36, 10);
             // The end point lies beyond both edges, yet the line reaches the last row, 29,
             // between columns 7 and 8, and so goes out through the bottom.
             c.LineTo(-12, 42);
         },
         [&](QPainter& p) {
             p.setPen(QPen(q(kInk), 0));
             p.drawLine(36, 10, -12, 42);
         }},
        {"thick line across the left edge",
         [&](px::TCanvas& c) {
             c.Pen.Color = kInk;
             c.Pen.Width = 5;
             // The stroke starts outside the picture, but its width and its cap still decide which
             // pixels near column 0 are painted.
             c.MoveTo(-4, 10);
             c.LineTo(12, 24);
         },
         [&](QPainter& p) {
             p.setPen(QPen(q(kInk), 5));
             p.drawLine(-4, 10, 12, 24);
         }},
        {"thick line leaving by the bottom edge",
         [&](px::TCanvas& c) {
             c.Pen.Color = kInk;
             c.Pen.Width = 5;
             c.MoveTo(39, 40);
             c.LineTo(15, 21);
         },
         [&](QPainter& p) {
             p.setPen(QPen(q(kInk), 5));
             p.drawLine(39, 40, 15, 21);
         }},
        {"filled rectangle across the right edge",
         [&](px::TCanvas& c) {
             c.Pen.Color = kInk;
             c.Pen.Width = 3;
             c.Brush.Color = kFill;
             c.Rectangle(30, 5, 45, 20);
         },
         [&](QPainter& p) {
             p.setPen(QPen(q(kInk), 3));
             p.setBrush(q(kFill));
             // Qt's outline ends at x + width, so the size is right - 1 - left: 45 - 1 - 30 = 14.
             // The last outline pixel is (44, 19), and the part beyond column 39 is cut off.
             p.drawRect(QRect(30, 5, 14, 14));
         }},
        {"reversed rectangle",
         [&](px::TCanvas& c) {
             c.Pen.Color = kInk;
             c.Brush.Color = kFill;
             c.Rectangle(20, 20, 10, 12);
         },
         [&](QPainter& p) {
             p.setPen(QPen(q(kInk), 0));
             p.setBrush(q(kFill));
             // The same formula without putting the corners in order: 10 - 1 - 20 = -11 and 12 - 1
             // - 20 = -9. Swapping the corners first would give a different rectangle.
             p.drawRect(QRect(20, 20, -11, -9));
         }},
        {"ellipse on a clear brush",
         [&](px::TCanvas& c) {
             c.Pen.Color = kInk;
             c.Brush.Style = px::TBrushStyle::bsClear;
             c.Ellipse(4, 6, 25, 28);
         },
         [&](QPainter& p) {
             p.setPen(QPen(q(kInk), 0));
             // No brush is set here because a new QPainter fills nothing, which matches the clear
             // brush on the canvas.
             p.drawEllipse(QRect(4, 6, 20, 21));
         }},
        {"flat ellipse, whose outline runs past its sides",
         [&](px::TCanvas& c) {
             c.Pen.Color = kInk;
             c.Brush.Color = kFill;
             c.Ellipse(8, 20, 34, 24);
         },
         [&](QPainter& p) {
             p.setPen(QPen(q(kInk), 0));
             p.setBrush(q(kFill));
             p.drawEllipse(QRect(8, 20, 25, 3));
         }},
        {"text on a clear brush, cut by the bottom right corner",
         [&](px::TCanvas& c) {
             c.Font.Color = kInk;
             c.Font.PixelHeight = 14;
             c.Brush.Style = px::TBrushStyle::bsClear;
             c.TextOut(24, 19, "Wg");
         },
         [&](QPainter& p) {
             QFont font;
             font.setFamilies({"Sans"});
             font.setPixelSize(14);
             // Without smoothing each text pixel is either the ink colour or untouched, so there
             // are no blended shades to map to a table.
             font.setStyleStrategy(QFont::NoAntialias);
             p.setFont(font);
             p.setPen(q(kInk));
             // The rectangle reaches one pixel past the right and bottom edges: 40 + 1 - 24 = 17
             // wide and 30 + 1 - 19 = 12 high, less than the 14-pixel font needs.
             p.drawText(QRect(24, 19, kWidth + 1 - 24, p.device()->height() + 1 - 19), Qt::AlignLeft | Qt::AlignTop,
                        "Wg");
         }},
    };

    for (const Surface& s : surfaces) {
        const int height = std::abs(s.height);
        std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(height),
                                                     std::vector<std::uint32_t>(kWidth));
        // Palette pixels cycle through the table, so with 16 colours pixel (3, 4) gets index 11.
        // The choice by bit count also keeps the remainder away from the empty table of the 24-bit
        // surfaces.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < kWidth; ++x)
                rows[y][x] = s.bitCount == 24 ? ((x * 37 & 0xFF) << 16 | (y * 53 & 0xFF) << 8 | (x * y & 0xFF))
                                              : static_cast<std::uint32_t>((x + 2 * y) % s.colors.size());
        const BmpSpec spec{.width = kWidth,
                           .height = s.height,
                           .bitCount = static_cast<std::uint16_t>(s.bitCount),
                           .clrUsed = static_cast<std::uint32_t>(s.colors.size()),
                           .colors = s.colors,
                           .pixels = Rows(s.bitCount, rows)};
        for (const Primitive& primitive : primitives) {
            SCOPED_TRACE(std::string(s.name) + ", " + primitive.name);
            // Both DIBs are loaded afresh for each primitive, so no drawing builds on an earlier
            // one.
            px::TPxDIB expected;
            Load(expected, spec);
            QImage whole(kWidth, height, QImage::Format_RGB32);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < kWidth; ++x) whole.setPixel(x, y, 0xFF000000u | Colour(expected, x, y));
            // copy() makes a separate image, so painting on whole leaves it as it was.
            const QImage before = whole.copy();
            {
                // The painter has to end before the image is read, hence the block.
                QPainter painter(&whole);
                primitive.onWhole(painter);
            }
            int changed = 0;
            {
                px::TPxDIBCanvas canvas(expected);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < kWidth; ++x)
                        if (whole.pixel(x, y) != before.pixel(x, y)) {
                            const QRgb c = whole.pixel(x, y);
                            canvas.SetPixel(x, y, static_cast<px::TColor>(qRed(c) | qGreen(c) << 8 | qBlue(c) << 16));
                            ++changed;
                        }
            }
            // If nothing were drawn, both DIBs would stay as loaded and compare equal without
            // testing anything.
            ASSERT_GT(changed, 0) << "the primitive shows";

            px::TPxDIB dib;
            Load(dib, spec);
            px::TPxDIBCanvas canvas(dib);
            primitive.onCanvas(canvas);
            // While the canvas lives: a primitive's pixels are in the DIB once it returns.
            EXPECT_TRUE(SameBytes(BitsOf(*dib.InternalDIB), BitsOf(*expected.InternalDIB)));
        }
    }
}

TEST_F(Paint, WithoutABackendPrimitivesRefuseButFillingWorks) {
    // Undoes what SetUp installed; the canvas below therefore has no backend to draw with.
    px::SetPaintBackend(nullptr);
    px::TPxDIB dib;
    Load(dib, Blank(24, 4));
    px::TPxDIBCanvas canvas(dib);
    EXPECT_THROW(canvas.LineTo(3, 3), px::EInvalidOperation);
    canvas.Brush.Color = 0x00FF00;
    // Right and bottom are exclusive, so this covers the whole 16 by 4 picture, and the pixel read
    // next is its far corner.
    canvas.FillRect(px::TRect{0, 0, 16, 4});
    EXPECT_EQ(canvas.GetPixel(15, 3), 0x00FF00u);
}

}  // namespace
