/*
 * Feeds RLE8 and RLE4 streams to StretchDIBits and compares what reaches a Canvas. Hand-written
 * streams come first, drawn at their own size, with codes that are cut short or lead outside the
 * picture. Then one stream is drawn in parts, mirrored and scaled, and at last random bytes check
 * that decoding copes with whatever it meets. The stream's length travels in biSizeImage, so each
 * test sets it before drawing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "GdiCanvas.h"
#include "pixdrop/platform/Gdi.h"

namespace px {
namespace {

using namespace gditest;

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
    // A pair is a count and an index; after a 0 come 0 for end of line, 1 for end of bitmap, 2 for
    // a move by two bytes, or the length of a literal run. Rows go bottom up. In the first case
    // 2,1 puts R R in the bottom row, 0,2,1,1 moves to column 3 one row up, 1,2 puts G there, 0,0
    // goes to the top row, and 9,3 fills its four pixels with B. The next 1,1 falls above the
    // picture and is dropped.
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
        info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(c.stream.size());
        for (const int destBits : {24, 8}) {
            Canvas canvas(c.width, c.height, destBits, kDestTable);
            // The grey shows which pixels were written. In expected, pixels that the codes skip
            // are K, so they are painted with entry 0; in system they stay M.
            canvas.Fill(M);
            // The full height is returned even when the stream ends early.
            EXPECT_EQ(StretchDIBits(canvas.dc(), 0, 0, c.width, c.height, 0, 0, c.width, c.height, c.stream.data(),
                                    &info, DIB_RGB_COLORS, SRCCOPY),
                      c.height);
#ifdef _WIN32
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
    BITMAPINFO info = Info(4, 3, 8, BI_RLE8, {K, R, G, B});
    info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(stream.size());
    struct Case {
        const char* name;
        int xs, ys, ws, hs;
        Colors expected;
    };
    // Rectangles count from the top although the stream starts at the bottom: the first case takes
    // columns 1 to 3 of the lower two rows. With negative extents the second starts at the edge
    // (3, 2) and runs left and up. In the last, centres at 0.33, 1.0 and 1.67 pick source columns
    // 0, 1 and 1.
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
    // The fixed seed gives the same streams on every run, so a failure can be repeated.
    std::mt19937 random(7);
    Canvas canvas(6, 5, 24);
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t compression = round % 2 == 0 ? BI_RLE8 : BI_RLE4;
        const int width = 1 + static_cast<int>(random() % 7);
        const int height = 1 + static_cast<int>(random() % 6);
        Bytes stream(1 + random() % 48);  // exactly as long as it claims, so any overread is caught
        // About a quarter of the bytes are forced to 0, 1 or 2, which makes escapes, ends and
        // moves far more frequent than in plain random data.
        for (std::uint8_t& b : stream) b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 3 : random());
        BITMAPINFO info = Info(width, height, compression == BI_RLE8 ? 8 : 4, compression, {K, R, G, B});
        info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(stream.size());
        // Every third round draws upside down; starting at row 5 with height -5 covers the same
        // rows. Across six rounds both compressions are drawn both ways.
        const int h = round % 3 == 0 ? -5 : 5;
        EXPECT_EQ(StretchDIBits(canvas.dc(), 0, h < 0 ? 5 : 0, 6, h, 0, 0, width, height, stream.data(), &info,
                                DIB_RGB_COLORS, SRCCOPY),
                  5);
    }
}

}  // namespace
}  // namespace px
