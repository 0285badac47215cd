/*
 * Checks the conversions that turn 24-, 8- and 4-bit DIBs into one-bit masks, in which a set bit
 * marks a pixel whose colour equals the given mono colour. The table-driven tests describe each
 * source as a BmpSpec, load it into a TPxInternalDIB and hand its DIBInfos to a conversion
 * routine. Accepted sources go through Convert, which returns the resulting header and bits for
 * comparison; refused ones call the routine directly and expect EPxDIBBadDIBType. Both tables
 * compare the open section count before and after the call, so a routine that leaves a section
 * open fails the test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/convert/Conversions.h"
#include "pixdrop/platform/SectionMemory.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::BmpSpec;
using pxtest::Bytes;
using pxtest::Convert;
using pxtest::Load;
using pxtest::Raises;
using pxtest::Rows;

using Reduction = void (*)(const px::TPxDIBInfos&, px::TPxDIBInfos&, px::TColor);

constexpr px::TColor kWhite = 0xFFFFFF;
constexpr std::uint32_t kRed = 0xFF0000;  // 0xRRGGBB, as the builder takes colours

TEST(TwoColour, MasksExactlyTheMonoColour) {
    struct Case {
        const char* name;
        Reduction routine;
        BmpSpec source;
        px::TColor mono;
        Bytes expected;
    };
    // Expected bits are listed in stored row order, highest bit first, each row padded to 4 bytes.
    // In the first case pixels 1, 2 and 8 of row one are white, giving 01100000 10000000, or 0x60
    // 0x80 and two bytes of padding. Mono colours have red in the low byte, unlike the builder's,
    // so 0x302010 matches the pixel 0x102030 and 0xEFCDAB matches the table entry 0xABCDEF.
    const std::vector<Case> cases = {
        {"white text on red",
         px::ConvertTrueColorTo1BitRGB,
         {.width = 9,
          .height = 2,
          .pixels = Rows(24, {{kRed, 0xFFFFFF, 0xFFFFFF, kRed, kRed, kRed, kRed, kRed, 0xFFFFFF},
                              {0xFFFFFF, kRed, kRed, kRed, kRed, kRed, kRed, kRed, kRed}})},
         kWhite,
         {0x60, 0x80, 0, 0, 0x80, 0x00, 0, 0}},
        {"a colour no pixel has",
         px::ConvertTrueColorTo1BitRGB,
         {.width = 2, .pixels = Rows(24, {{0xFFFFFF, kRed}})},
         0x00FF00,
         {0, 0, 0, 0}},
        {"one off in one channel",
         px::ConvertTrueColorTo1BitRGB,
         {.width = 3, .pixels = Rows(24, {{0x102030, 0x102031, 0x112030}})},
         0x302010,
         {0x80, 0, 0, 0}},
        {"two slots of the mono colour",
         px::Convert8BitTo1BitRGB,
         {.width = 4,
          .bitCount = 8,
          .clrUsed = 3,
          .colors = {0x102030, 0xFFFFFF, 0xFFFFFF},
          .pixels = Rows(8, {{0, 1, 2, 0}})},
         kWhite,
         {0x60, 0, 0, 0}},
        {"4 bits, nibbles in order",
         px::Convert4BitRGBTo1BitRGB,
         {.width = 3, .bitCount = 4, .clrUsed = 2, .colors = {0x000000, 0xABCDEF}, .pixels = Rows(4, {{1, 0, 1}})},
         0xEFCDAB,
         {0xA0, 0, 0, 0}},
        {"width 1",
         px::ConvertTrueColorTo1BitRGB,
         {.width = 1, .height = 2, .pixels = Rows(24, {{0xFFFFFF}, {0}})},
         kWhite,
         {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"top bits of the mono value are ignored",
         px::ConvertTrueColorTo1BitRGB,
         {.width = 1, .pixels = Rows(24, {{0xFFFFFF}})},
         0x12FFFFFF,
         {0x80, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        Load(store, c.source);
        // Counted after Load, so that whatever the source itself keeps open is part of the
        // baseline and only the conversion can change the number.
        const std::size_t sections = px::OpenSectionCount();
        const auto result = Convert(c.routine, store.DIBInfos, c.mono);
        EXPECT_EQ(px::OpenSectionCount(), sections);
        EXPECT_EQ(result.bits, c.expected);
        const px::TPxBitmapInfo& info = result.infos.BitmapInfo;
        EXPECT_EQ(info.bmiHeader.biBitCount, 1);
        EXPECT_EQ(info.bmiHeader.biClrUsed, 2u);
        EXPECT_EQ(info.bmiHeader.biHeight, store.DIBInfos.BitmapInfo.bmiHeader.biHeight);
        // The table is exactly two entries of four bytes: black for clear bits, then white for set
        // bits, whatever the mono colour was.
        EXPECT_EQ(pxtest::Bytes(reinterpret_cast<const std::uint8_t*>(info.bmiColors),
                                reinterpret_cast<const std::uint8_t*>(info.bmiColors + 2)),
                  (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
    }
}

TEST(TwoColour, KeepsRowOrderAndConvertsAnyTrueColourCompression) {
    px::TPxInternalDIB store;
    // The negative height marks a top-down DIB and must survive, with the rows left in their
    // stored order. The 24-bit routine checks the depth but not the compression field, so BI_RLE8
    // is accepted here and comes out as BI_RGB.
    Load(store, BmpSpec{.width = 1, .height = -2, .compression = px::BI_RLE8, .pixels = Rows(24, {{0xFFFFFF}, {0}})});
    const auto result = Convert(px::ConvertTrueColorTo1BitRGB, store.DIBInfos, kWhite);
    EXPECT_EQ(result.infos.BitmapInfo.bmiHeader.biHeight, -2);
    EXPECT_EQ(result.infos.BitmapInfo.bmiHeader.biCompression, px::BI_RGB);
    EXPECT_EQ(result.bits, (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TwoColour, RefusesOtherFormatsBeforeAllocating) {
    struct Case {
        Reduction routine;
        BmpSpec source;
        const char* message;
    };
    // The two RLE sources have the right depth for their routine, so only the compression can
    // cause the refusal, even where the 4-bit message speaks of the bit count alone.
    const std::vector<Case> cases = {
        {px::ConvertTrueColorTo1BitRGB,
         {.bitCount = 8, .clrUsed = 1, .colors = {0}, .pixels = Rows(8, {{0}})},
         "ConvertTrueColorTo1BitRGB: Invalid Bitcount"},
        {px::Convert8BitTo1BitRGB,
         {.pixels = Rows(24, {{0}})},
         "Convert8BitTo1BitRGB: Invalid Bitcount or Compression"},
        {px::Convert8BitTo1BitRGB,
         {.bitCount = 8, .compression = px::BI_RLE8, .clrUsed = 1, .colors = {0}, .pixels = {0, 1}},
         "Convert8BitTo1BitRGB: Invalid Bitcount or Compression"},
        {px::Convert4BitRGBTo1BitRGB,
         {.bitCount = 4, .compression = px::BI_RLE4, .clrUsed = 1, .colors = {0}, .pixels = {0, 1}},
         "Convert4BitRGBTo1BitRGB: Invalid Bitcount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        px::TPxInternalDIB store;
        Load(store, c.source);
        const std::size_t sections = px::OpenSectionCount();
        px::TPxDIBInfos dest{};
        EXPECT_TRUE(Raises<px::EPxDIBBadDIBType>([&] { c.routine(store.DIBInfos, dest, kWhite); }, c.message));
        EXPECT_EQ(px::OpenSectionCount(), sections);
    }
}

}  // namespace
