#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/RgbRows.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::BmpSpec;
using pxtest::Bytes;
using pxtest::Load;
using pxtest::Rows;

// Every row read must be what GetPixels gives after the change to 24 bits.
TEST(RgbRows, RowsAreThePixelsOfTheTwentyFourBitPicture) {
    const std::vector<std::uint32_t> two = {0x102030, 0xF0E0D0};
    const std::vector<std::uint32_t> three = {0x112233, 0x445566, 0x778899};  // indices above 2 use the empty slots
    const struct {
        const char* name;
        BmpSpec spec;
    } cases[] = {
        {"1 bit, 11 wide",
         {.width = 11,
          .height = 2,
          .bitCount = 1,
          .colors = two,
          .pixels = Rows(1, {{1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1}, {0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0}})}},
        {"4 bits, odd width",
         {.width = 5,
          .height = 2,
          .bitCount = 4,
          .clrUsed = 3,
          .colors = three,
          .pixels = Rows(4, {{0, 1, 2, 7, 1}, {2, 2, 0, 1, 15}})}},
        {"8 bits, top-down",
         {.width = 3,
          .height = -3,
          .bitCount = 8,
          .clrUsed = 3,
          .colors = three,
          .pixels = Rows(8, {{0, 1, 2}, {2, 200, 0}, {1, 1, 1}})}},
        {"RLE8 with a skip and an early end",
         {.width = 4,
          .height = 3,
          .bitCount = 8,
          .compression = 1,
          .clrUsed = 3,
          .colors = three,
          .pixels = {3, 1, 0, 0, 0, 2, 1, 1, 2, 2, 0, 1}}},
        {"RLE4, absolute run",
         {.width = 5,
          .height = 2,
          .bitCount = 4,
          .compression = 2,
          .clrUsed = 3,
          .colors = three,
          .pixels = {5, 0x12, 0, 0, 0, 5, 0x21, 0x02, 0x10, 0, 0, 1}}},
        {"24 bits, padded rows",
         {.width = 3, .height = 2, .pixels = Rows(24, {{0x010203, 0x040506, 0x070809}, {0xA0B0C0, 0, 0xFFFFFF}})}},
        {"24 bits, top-down", {.width = 2, .height = -2, .pixels = Rows(24, {{0x010203, 0x040506}, {0x0A0B0C, 0xFF}})}},
        {"16 bits", {.width = 3, .height = 1, .bitCount = 16, .pixels = Rows(16, {{0x7FFF, 0x001F, 0x4210}})}},
        {"32 bits",
         {.width = 2, .height = 2, .bitCount = 32, .pixels = Rows(32, {{0x00123456, 0xFF000000}, {0x00ABCDEF, 1}})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxDIB image;
        px::TPxDIB wide;
        Load(image, c.spec);
        Load(wide, c.spec);
        const px::TPxRgbRows rows(image);
        wide.SetPixelFormat(px::pxPf24Bit);
        ASSERT_EQ(rows.Width(), wide.GetWidth());
        ASSERT_EQ(rows.Height(), wide.GetHeight());
        for (std::int32_t y = 0; y < rows.Height(); ++y) {
            Bytes read(3 * static_cast<std::size_t>(rows.Width()));
            rows.Read(y, read.data());
            Bytes expected;
            for (std::int32_t x = 0; x < wide.GetWidth(); ++x) {
                const std::uint32_t p = wide.GetPixels(x, y);
                expected.insert(expected.end(), {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                                                 static_cast<std::uint8_t>(p >> 16)});
            }
            EXPECT_EQ(read, expected) << "row " << y;
        }
    }
}

// A palette picture whose 24-bit form would not fit is refused as the change to 24 bits refuses it.
// Rows of 24 bits are turned a few pixels at a time where the processor allows, the rest one by one.
TEST(RgbRows, TwentyFourBitRowsOfEveryWidthAroundTheSteps) {
    for (std::int32_t width = 1; width <= 24; ++width) {
        std::vector<std::uint32_t> top, bottom;
        for (std::int32_t x = 0; x < width; ++x) {
            top.push_back(0x010203u * static_cast<std::uint32_t>(x + 1));
            bottom.push_back(0xFFFFFFu - 0x030201u * static_cast<std::uint32_t>(x));
        }
        px::TPxDIB image;
        Load(image, {.width = width, .height = -2, .pixels = Rows(24, {top, bottom})});
        const px::TPxRgbRows rows(image);
        for (std::int32_t y = 0; y < 2; ++y) {
            // One byte more than the row, which must stay as it is.
            Bytes read(3 * static_cast<std::size_t>(width) + 1, 0xAA);
            rows.Read(y, read.data());
            Bytes expected;
            for (const std::uint32_t p : y == 0 ? top : bottom)
                expected.insert(expected.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                                 static_cast<std::uint8_t>(p)});
            expected.push_back(0xAA);
            EXPECT_EQ(read, expected) << width << " wide, row " << y;
        }
    }
}

TEST(RgbRows, RefusesWhatTheChangeToTwentyFourBitsRefuses) {
    px::TPxDIB image;
    image.SetBitCount(8);
    image.SetWidth(40000);
    image.SetHeight(20000);  // 800 MB at 8 bits, 2.4 GB at 24
    EXPECT_TRUE(pxtest::Raises<px::EPxDIBInvalidDIB>([&] { px::TPxRgbRows rows(image); },
                                                     "Convert8BitRGBToTrueColor: Image is Too Large"));
}

}  // namespace
