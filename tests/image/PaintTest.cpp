// Lines, shapes and text painted on a DIB canvas land in the DIB's own pixels.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/PxDIB.h"
#include "platform/qt/QtPainting.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::BmpSpec;
using pxtest::Load;
using pxtest::Rows;

class Paint : public testing::Test {
protected:
    void SetUp() override { px::InstallQtPaintBackend(); }
    void TearDown() override { px::SetPaintBackend(nullptr); }
};

BmpSpec Blank(int bitCount, int height) {
    const std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(std::abs(height)),
                                                       std::vector<std::uint32_t>(16, 0));
    BmpSpec spec{.width = 16, .height = height, .bitCount = static_cast<std::uint16_t>(bitCount),
                 .pixels = Rows(bitCount, rows)};
    if (bitCount == 8) {
        spec.clrUsed = 4;
        spec.colors = {0x000000, 0xFF0000, 0x0000FF, 0xFFFFFF};
    }
    return spec;
}

// The colour of a pixel as 0xRRGGBB, through the colour table for palette DIBs.
std::uint32_t Colour(const px::TPxDIB& dib, int x, int y) {
    const std::uint32_t v = dib.GetPixels(x, y);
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
    for (const Case& c : {Case{"24 bits bottom-up", 24, 16}, Case{"24 bits top-down", 24, -16},
                          Case{"8 bits, nearest colours", 8, 16}}) {
        SCOPED_TRACE(c.name);
        px::TPxDIB dib;
        Load(dib, Blank(c.bitCount, c.height));
        {
            px::TPxDIBCanvas canvas(dib);
            canvas.Pen.Color = 0x0000FF;    // red
            canvas.Brush.Color = 0xFF0000;  // blue
            canvas.Rectangle(2, 2, 8, 6);
            canvas.MoveTo(0, 10);
            canvas.Pen.Color = 0xFFFFFF;
            canvas.LineTo(16, 10);
        }
        EXPECT_EQ(Colour(dib, 2, 2), 0xFF0000u);   // outline
        EXPECT_EQ(Colour(dib, 7, 5), 0xFF0000u);   // last pixel inside the right and bottom edges
        EXPECT_EQ(Colour(dib, 4, 4), 0x0000FFu);   // filled with the brush
        EXPECT_EQ(Colour(dib, 8, 4), 0x000000u);   // right edge excluded
        EXPECT_EQ(Colour(dib, 1, 1), 0x000000u);
        for (int x = 0; x < 16; ++x) EXPECT_EQ(Colour(dib, x, 10), 0xFFFFFFu) << x;
        EXPECT_EQ(Colour(dib, 5, 11), 0x000000u);

        px::TPxDIB text;
        Load(text, Blank(c.bitCount, c.height));
        {
            px::TPxDIBCanvas canvas(text);
            canvas.Font.Color = 0xFFFFFF;
            canvas.Font.PixelHeight = 14;
            canvas.TextOut(0, 0, "M");
        }
        int lit = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) lit += Colour(text, x, y) == 0xFFFFFFu;
        EXPECT_GT(lit, 10) << "the letter shows";
    }
}

TEST_F(Paint, WithoutABackendPrimitivesRefuseButFillingWorks) {
    px::SetPaintBackend(nullptr);
    px::TPxDIB dib;
    Load(dib, Blank(24, 4));
    px::TPxDIBCanvas canvas(dib);
    EXPECT_THROW(canvas.LineTo(3, 3), px::EInvalidOperation);
    canvas.Brush.Color = 0x00FF00;
    canvas.FillRect(px::TRect{0, 0, 16, 4});
    EXPECT_EQ(canvas.GetPixel(15, 3), 0x00FF00u);
}

}  // namespace
