/*
 * Checks the routines that expand 1, 4 and 8 bit pictures to a greater depth. They share one
 * signature: a source description is read and a destination description is filled in, along with a
 * new buffer that the caller must give back through ReleaseFileMap. The tables therefore hold
 * function pointers and run each routine on a small BMP loaded into a store, comparing every
 * output byte. Further tests cover indices past the used colours, sources of the wrong format and
 * results too large for a buffer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/convert/Conversions.h"
#include "pixdrop/platform/SectionMemory.h"
#include "pixdrop/platform/Streams.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::BmpSpec;
using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::Load;
using pxtest::Raises;
using pxtest::Rows;

using Routine = void (*)(const px::TPxDIBInfos&, px::TPxDIBInfos&);

// Index i is blue 3i, green 2i, red i: a swapped channel or a wrong index shows.
std::vector<std::uint32_t> Colors16() {
    // Entries are packed as red, green, blue from the high byte down. Entry 15 is 0x0F1E2D, which
    // must come out in a 24-bit row as the bytes 45, 30, 15.
    std::vector<std::uint32_t> colors;
    for (std::uint32_t i = 0; i < 16; ++i) colors.push_back(i << 16 | 2 * i << 8 | 3 * i);
    return colors;
}

// Must stay above kNineWide, which copies it: objects at namespace scope in one source file are
// initialised in the order they are written.
const std::vector<std::uint32_t> kTwoColors = {0x102030, 0xA0B0C0};

// 1 bit, width 9: the second byte holds pixel 8 in bit 7 and garbage in the padding bits, as do
// the padding bytes.
const BmpSpec kNineWide{.width = 9,
                        .height = 2,
                        .bitCount = 1,
                        .colors = kTwoColors,
                        .pixels = {0xA1, 0xBF, 0xFF, 0xFF, 0x40, 0x7F, 0xFF, 0xFF}};

// 4 bits, width 3: the low nibble of each row's second byte is garbage.
const BmpSpec kThreeWide{.width = 3,
                         .height = 2,
                         .bitCount = 4,
                         .colors = Colors16(),
                         .pixels = {0x1F, 0x2A, 0xEE, 0xEE, 0x05, 0x0E, 0xEE, 0xEE}};

// Rows are expected in stored order with the sign of the height kept, so a top-down source gives a
// top-down result. For kNineWide, 0xA1 is 10100001 and gives the first eight pixels; only the top
// bit of 0xBF counts and gives the ninth, 1. Output padding must be zero although the source
// padding is 0xFF.
TEST(DepthExpand, ExpandsEveryRowAndKeepsTheRest) {
    struct Case {
        const char* name;
        Routine routine;
        BmpSpec source;
        std::uint16_t bitCount;
        Bytes expected;
    };
    // Only the top three bits of each row count: 0xBF gives 1, 0, 1 and 0x5F gives 0, 1, 0. The
    // five bits after them are set, so a loop that runs past the width writes colour into the
    // padding.
    BmpSpec topDownOneBit{.width = 3,
                          .height = -2,
                          .bitCount = 1,
                          .colors = kTwoColors,
                          .pixels = {0xBF, 0xFF, 0xFF, 0xFF, 0x5F, 0xFF, 0xFF, 0xFF}};
    BmpSpec topDownFourBit = kThreeWide;
    topDownFourBit.height = -2;
    const std::vector<Case> cases = {
        {"1 to 8, width 9", px::Convert1BitRGBTo8BitRGB, kNineWide, 8, {1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0,  //
                                                                        0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"1 to 4, width 9",
         px::Convert1BitRGBTo4BitRGB,
         kNineWide,
         4,
         {0x10, 0x10, 0x00, 0x01, 0x10, 0, 0, 0,  //
          0x01, 0x00, 0x00, 0x00, 0x00, 0, 0, 0}},
        {"1 to 24, top-down", px::Convert1BitRGBToTrueColor, topDownOneBit, 24, {0xC0, 0xB0, 0xA0, 0x30, 0x20, 0x10,
                                                                                 0xC0, 0xB0, 0xA0, 0,    0,    0,  //
                                                                                 0x30, 0x20, 0x10, 0xC0, 0xB0, 0xA0,
                                                                                 0x30, 0x20, 0x10, 0,    0,    0}},
        {"4 to 8, odd width",
         px::Convert4BitRGBTo8BitRGB,
         kThreeWide,
         8,
         {1, 15, 2, 0,  //
          0, 5, 0, 0}},
        {"4 to 24, odd width, top-down", px::Convert4BitRGBToTrueColor, topDownFourBit, 24, {3, 2, 1, 45, 30, 15,
                                                                                             6, 4, 2, 0,  0,  0,  //
                                                                                             0, 0, 0, 15, 10, 5,
                                                                                             0, 0, 0, 0,  0,  0}},
        {"8 to 24",
         px::Convert8BitRGBToTrueColor,
         {.width = 2,
          .height = 2,
          .bitCount = 8,
          .clrUsed = 16,
          .colors = Colors16(),
          .pixels = Rows(8, {{1, 15}, {2, 0}})},
         24,
         {3, 2, 1, 45, 30, 15, 0, 0,  //
          6, 4, 2, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        Load(store, c.source);
        // Taken after the load, so the source's own buffer is in both counts.
        const std::size_t sections = px::OpenSectionCount();

        // The section count is expected to be level again while dest and bits are still in scope,
        // so the routine's buffer is already released by then. Compare pixels through bits, not
        // through dest.Bits.
        const auto [dest, bits] = pxtest::Convert(c.routine, store.DIBInfos);

        EXPECT_EQ(bits, c.expected);
        EXPECT_EQ(dest.BitsSize, static_cast<std::int32_t>(c.expected.size()));
        const px::BITMAPINFOHEADER& h = dest.BitmapInfo.bmiHeader;
        const px::BITMAPINFOHEADER& s = store.DIBInfos.BitmapInfo.bmiHeader;
        EXPECT_EQ(h.biWidth, s.biWidth);
        EXPECT_EQ(h.biHeight, s.biHeight);
        EXPECT_EQ(h.biBitCount, c.bitCount);
        EXPECT_EQ(h.biCompression, px::BI_RGB);
        EXPECT_EQ(h.biSizeImage, 0u);
        // The colour count and the table pass through unchanged, even to 24 bits, where pixels no
        // longer refer to them.
        EXPECT_EQ(h.biClrUsed, s.biClrUsed);
        // Compares the whole table, not just the entries in use.
        EXPECT_EQ(std::memcmp(dest.BitmapInfo.bmiColors, store.DIBInfos.BitmapInfo.bmiColors,
                              sizeof dest.BitmapInfo.bmiColors),
                  0);
        EXPECT_EQ(px::OpenSectionCount(), sections);
    }
}

// Indices beyond biClrUsed still read their colour-table slot.
TEST(DepthExpand, EightBitIndexBeyondTheUsedColours) {
    px::TPxInternalDIB store;
    Load(store, {.bitCount = 8, .clrUsed = 16, .colors = Colors16(), .pixels = {200, 0, 0, 0}});
    // Set after the load, since the file supplies only 16 colours. Pixel 200 must take this slot
    // and not be clamped or turned black.
    store.DIBInfos.BitmapInfo.bmiColors[200] = {0x11, 0x22, 0x33, 0};

    px::TPxDIBInfos dest{};
    px::Convert8BitRGBToTrueColor(store.DIBInfos, dest);
    // The bytes are copied out first, because the view is gone once ReleaseFileMap returns. One
    // pixel of 3 bytes is padded to 4, hence the trailing zero.
    const Bytes bits(dest.Bits, dest.Bits + dest.BitsSize);
    px::ReleaseFileMap(dest.FileMap, dest.Bits);

    EXPECT_EQ(bits, (Bytes{0x11, 0x22, 0x33, 0}));
    EXPECT_EQ(dest.BitmapInfo.bmiHeader.biClrUsed, 16u);
}

// Both depth and compression have to match. The RLE4 and RLE8 sources have the depth their routine
// wants and must still be refused, because their bytes are codes and not pixels.
TEST(DepthExpand, RefusesOtherFormatsBeforeAllocating) {
    struct Case {
        const char* routineName;
        Routine routine;
        BmpSpec source;
    };
    const Bytes oneRow = {0, 0, 0, 0};
    const std::vector<Case> cases = {
        {"Convert1BitRGBTo4BitRGB", px::Convert1BitRGBTo4BitRGB, kThreeWide},
        {"Convert1BitRGBTo8BitRGB",
         px::Convert1BitRGBTo8BitRGB,
         {.bitCount = 8, .clrUsed = 1, .colors = {0}, .pixels = oneRow}},
        {"Convert4BitRGBTo8BitRGB",
         px::Convert4BitRGBTo8BitRGB,
         {.bitCount = 4, .compression = px::BI_RLE4, .colors = Colors16(), .pixels = {0, 1}}},
        {"Convert1BitRGBToTrueColor", px::Convert1BitRGBToTrueColor, {.pixels = oneRow}},
        {"Convert4BitRGBToTrueColor", px::Convert4BitRGBToTrueColor, kNineWide},
        {"Convert8BitRGBToTrueColor",
         px::Convert8BitRGBToTrueColor,
         {.bitCount = 8, .compression = px::BI_RLE8, .clrUsed = 1, .colors = {0}, .pixels = {0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routineName);
        px::TPxInternalDIB store;
        Load(store, c.source);
        const std::size_t sections = px::OpenSectionCount();
        px::TPxDIBInfos dest{};
        EXPECT_TRUE(
            Raises<px::EPxDIBBadDIBType>([&] { c.routine(store.DIBInfos, dest); },
                                         std::string(c.routineName) + ": Invalid Bitcount & Compression Combination"));
        // The count must not move: a refused call leaves no buffer for the caller to release.
        EXPECT_EQ(px::OpenSectionCount(), sections);
    }
}

// 90 MB at one bit; 2 160 000 000 bytes at 24, just past what one buffer may hold.
TEST(DepthExpand, ResultTooLargeIsRefusedBeforeAllocating) {
    px::TPxInternalDIB store;
    store.FreeDIB();
    // At 1 bit a row takes 5000 bytes, and 18000 rows make 90,000,000. At 24 bits a row takes
    // 120,000 bytes, and the total of 2,160,000,000 is above 2,147,483,647, the largest signed
    // 32-bit number. A size computed in 32 bits would wrap round instead of being refused.
    store.CreateDIB(40000, 18000, 1, 2);
    const std::size_t sections = px::OpenSectionCount();
    px::TPxDIBInfos dest{};
    EXPECT_TRUE(Raises<px::EPxDIBInvalidDIB>([&] { px::Convert1BitRGBToTrueColor(store.DIBInfos, dest); },
                                             "Convert1BitRGBToTrueColor: Image is Too Large"));
    EXPECT_EQ(px::OpenSectionCount(), sections);
}

}  // namespace
