/*
 * Checks how colours are stored on surfaces of 1 to 32 bits per pixel and how rectangles are
 * filled. The first test writes one pixel per case, compares what SetPixel and GetPixel return,
 * then compares the raw bytes of the row, so colour mapping and bit packing are both pinned down.
 * The second fills a surface step by step and compares all its pixels after each call, so each
 * expectation builds on the one before.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "GdiCanvas.h"
#include "pixdrop/platform/Gdi.h"

namespace px {
namespace {

using namespace gditest;

TEST(Gdi, SurfacePixelsInEveryFormat) {
    struct Case {
        int bits;
        Colors table;
        COLORREF set, stored;
        Bytes row;  // the whole first row after setting pixel 1
    };
    // In the 16-bit case 0x00FF80 has red 0x80 and green 0xFF. Cut to 5 bits they are 0x10 and
    // 0x1F, which pack to 0x43E0, stored low byte first as E0 43.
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
        EXPECT_EQ(SetPixel(canvas.dc(), 3, 0, c.set), kNone);
        EXPECT_EQ(SetPixel(canvas.dc(), -1, 0, c.set), kNone);
        EXPECT_EQ(GetPixel(canvas.dc(), 0, 1), kNone);
        EXPECT_EQ(GetPixel(canvas.dc(), 0, -1), kNone);
    }
    Canvas shortTable(2, 1, 8, {R, G});
    shortTable.bits()[1] = 5;
    EXPECT_EQ(GetPixel(shortTable.dc(), 1, 0), 0u);  // beyond the table
}

TEST(Gdi, FillRectColorIsClippedAndMapped) {
    Canvas rgb(3, 2, 24);
    EXPECT_TRUE(FillRectColor(rgb.dc(), -5, -5, 2, 1, R));
    EXPECT_EQ(rgb.Pixels(), (Colors{R, R, K, K, K, K}));
    EXPECT_TRUE(FillRectColor(rgb.dc(), 1, 1, 9, 9, 0x123456));
    EXPECT_EQ(rgb.Pixels(), (Colors{R, R, K, K, 0x123456, 0x123456}));
    EXPECT_TRUE(FillRectColor(rgb.dc(), 2, 0, 1, 2, G));  // empty
    EXPECT_EQ(rgb.Pixels(), (Colors{R, R, K, K, 0x123456, 0x123456}));

    Canvas indexed(3, 2, 4, kDestTable);
    EXPECT_TRUE(FillRectColor(indexed.dc(), 0, 0, 3, 2, 0x0000FF));
    // Entry M, 0x808080, is one step away in each channel, so it is the nearest.
    EXPECT_TRUE(FillRectColor(indexed.dc(), 1, 0, 2, 2, 0x7F7F81));
    EXPECT_EQ(indexed.Pixels(), (Colors{R, M, R, R, M, R}));
    EXPECT_FALSE(FillRectColor(12345678, 0, 0, 1, 1, R));
}

}  // namespace
}  // namespace px
