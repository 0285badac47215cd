/*
 * Checks that TPxRgbRows hands out a picture's rows as packed R, G, B bytes equal to the pixels of
 * the same picture at 24 bits. Most tests build a BMP from a BmpSpec, give one TPxDIB to the row
 * reader, bring a second to 24 bits as the reference, and compare row by row, row 0 being the top
 * one whichever way the file stores them. The reader is made either from a loaded picture, with
 * plain pixels or RLE codes, or from a file path, where Read still goes back to the file. Failures
 * are checked as well, by exception type and message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/RgbRows.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"
#include "support/TempDir.h"

namespace {

using pxtest::BmpSpec;
using pxtest::Bytes;
using pxtest::Load;
using pxtest::Rows;

// Row y as GetPixels gives it from a 24-bit picture, R, G, B.
Bytes RowOf(px::TPxDIB& wide, std::int32_t y) {
    // GetPixels has red in its low byte, so the shifts run 0, 8, 16. The BmpSpec pixels are the
    // other way round, 0xRRGGBB: a stored 0x010203 comes back as 0x030201 and gives the bytes 1,
    // 2, 3.
    Bytes row;
    for (std::int32_t x = 0; x < wide.GetWidth(); ++x) {
        const std::uint32_t p = wide.GetPixels(x, y);
        row.insert(row.end(), {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                               static_cast<std::uint8_t>(p >> 16)});
    }
    return row;
}

// Rows read from the top, then from the bottom, each as the 24-bit picture wide has it.
void ExpectRowsOf(const px::TPxRgbRows& rows, px::TPxDIB& wide) {
    // The sizes must agree before the loops, as the buffer is sized from rows and the expected
    // bytes from wide. A failed ASSERT leaves only this helper, so the calling test goes on with
    // its next case.
    ASSERT_EQ(rows.Width(), wide.GetWidth());
    ASSERT_EQ(rows.Height(), wide.GetHeight());
    // The second pass uses the same reader and starts again at the last row, so Read must not
    // depend on being asked for rows in rising order. That matters most for RLE codes, where a
    // row's place is known only by walking the codes before it.
    for (const bool up : {false, true})
        for (std::int32_t i = 0; i < rows.Height(); ++i) {
            const std::int32_t y = up ? rows.Height() - 1 - i : i;
            // One byte more than the row, which must stay as it is.
            Bytes read(3 * static_cast<std::size_t>(rows.Width()) + 1, 0xAA);
            rows.Read(y, read.data());
            Bytes expected = RowOf(wide, y);
            expected.push_back(0xAA);
            EXPECT_EQ(read, expected) << "row " << y << (up ? ", read upwards" : "");
        }
}

// Raw 16- or 32-bit values, each unlike its neighbours.
Bytes Noise(int bitCount, std::int32_t width, std::int32_t height) {
    std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(height),
                                                 std::vector<std::uint32_t>(static_cast<std::size_t>(width)));
    // The fixed seed makes equal arguments give equal bytes, so a failure repeats on the next run.
    // The multiplication wraps at 32 bits, which is well defined for unsigned values.
    std::uint32_t v = 12345;
    for (auto& row : rows)
        for (std::uint32_t& p : row) {
            v = v * 1103515245u + 12345u;
            // The low bits of such a generator repeat after a few steps, the lowest one simply
            // alternating, so 16-bit pixels take the upper half.
            p = bitCount == 16 ? v >> 16 : v;
        }
    return Rows(bitCount, rows);
}

// Every row read must be what GetPixels gives after the change to 24 bits.
TEST(RgbRows, RowsAreThePixelsOfTheTwentyFourBitPicture) {
    const std::vector<std::uint32_t> two = {0x102030, 0xF0E0D0};
    const std::vector<std::uint32_t> three = {0x112233, 0x445566, 0x778899};  // indices above 2 use the empty slots
    // The RLE8 case traced: 3, 1 puts three pixels of index 1 in the bottom row, 0, 0 ends that
    // row, 0, 2, 1, 1 moves one right and one up, and 2, 2 fills x 1 and 2 of the top row. The
    // middle row gets no pixels at all. In the RLE4 case the absolute run of five takes its
    // indices 2, 1, 0, 2, 1 from three bytes, and a zero byte follows to keep the codes on an even
    // count.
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
        // The reader works on image in its own format; only wide is changed to 24 bits. With one
        // shared picture, the palette and RLE paths would not be compared with anything
        // independent.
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
    // The expected bytes come straight from the numbers below, not from GetPixels, so an error
    // common to the reader and the picture class would still show.
    for (std::int32_t width = 1; width <= 24; ++width) {
        std::vector<std::uint32_t> top, bottom;
        for (std::int32_t x = 0; x < width; ++x) {
            // Every channel grows at its own pace, so a pixel out of place or two channels swapped
            // changes the bytes. At the widest, x = 23 gives 24, 48 and 72, so nothing carries
            // from one channel into the next; the bottom row likewise never borrows.
            top.push_back(0x010203u * static_cast<std::uint32_t>(x + 1));
            bottom.push_back(0xFFFFFFu - 0x030201u * static_cast<std::uint32_t>(x));
        }
        px::TPxDIB image;
        // The negative height stores the rows from the top down, which makes the first list row 0.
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

// A 16- or 32-bit file's rows, read from the file as they are asked for rather than loaded, are those
// of the picture the reader widens: every kind of masks, either row order, widths around the steps of
// the byte shuffle, a gap before the pixels, and pictures read in several strips.
TEST(RgbRows, WidePicturesReadFromTheirFileAreThePicturesTheReaderWidens) {
    // Masks are listed red, green, blue.
    const std::vector<std::uint32_t> usual32 = {0xFF0000, 0x00FF00, 0x0000FF};
    struct Case {
        std::string name;
        BmpSpec spec;
    };
    // The 12-bit green mask has more bits than a channel byte holds and the 4-bit red one fewer,
    // so scaling is tested both ways; green and blue also share the top four bits. The two
    // pictures meant for several strips hold 1000 * 4 * 150 = 600,000 bytes and, with 4002-byte
    // rows padded to 4004, 4004 * 140 = 560,560 bytes.
    std::vector<Case> cases = {
        {"16 bits, 5-5-5", {.width = 7, .height = 3, .bitCount = 16, .pixels = Noise(16, 7, 3)}},
        {"16 bits, 5-6-5, top-down",
         {.width = 5,
          .height = -4,
          .bitCount = 16,
          .compression = px::BI_BITFIELDS,
          .masks = {0xF800, 0x07E0, 0x001F},
          .pixels = Noise(16, 5, 4)}},
        {"16 bits, a 12-bit mask and red lowest",
         {.width = 3,
          .height = 2,
          .bitCount = 16,
          .compression = px::BI_BITFIELDS,
          .masks = {0x000F, 0xFFF0, 0x0000F000},
          .pixels = Noise(16, 3, 2)}},
        {"32 bits, the usual masks given",
         {.width = 9,
          .height = 2,
          .bitCount = 32,
          .compression = px::BI_BITFIELDS,
          .masks = usual32,
          .pixels = Noise(32, 9, 2)}},
        {"32 bits, 10-10-10",
         {.width = 6,
          .height = -2,
          .bitCount = 32,
          .compression = px::BI_BITFIELDS,
          .masks = {0x3FF00000, 0x000FFC00, 0x000003FF},
          .pixels = Noise(32, 6, 2)}},
        {"32 bits, after a gap", {.width = 4, .height = 2, .bitCount = 32, .gap = 100, .pixels = Noise(32, 4, 2)}},
        {"32 bits, several strips", {.width = 1000, .height = 150, .bitCount = 32, .pixels = Noise(32, 1000, 150)}},
        {"16 bits, several strips, top-down",
         {.width = 2001, .height = -140, .bitCount = 16, .pixels = Noise(16, 2001, 140)}},
    };
    for (std::int32_t width = 1; width <= 13; ++width)
        cases.push_back({"32 bits, " + std::to_string(width) + " wide",
                         {.width = width, .height = 2, .bitCount = 32, .pixels = Noise(32, width, 2)}});
    pxtest::TempDir dir;
    const std::string path = dir / "wide.bmp";
    // The same path is rewritten for each case. The reader lives inside the loop body, so it is
    // gone before the next case replaces its file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pxtest::WriteFileBytes(path, pxtest::BuildBmp(c.spec));
        px::TPxDIB image;
        const px::TPxRgbRows rows(image, path);
        // Not loaded: image is still the blank picture it was made with.
        EXPECT_EQ(image.GetWidth(), 1);
        // No SetPixelFormat is needed here, as loading already widens these pictures.
        px::TPxDIB wide;
        wide.LoadFromFile(path);
        ExpectRowsOf(rows, wide);
    }
}

// A file cut short after its rows were opened: the read fails as the loader's read would.
TEST(RgbRows, AWidePictureCutShortAfterItsRowsWereOpenedFailsToRead) {
    pxtest::TempDir dir;
    const std::string path = dir / "wide.bmp";
    pxtest::WriteFileBytes(path,
                           pxtest::BuildBmp({.width = 3, .height = 4, .bitCount = 32, .pixels = Noise(32, 3, 4)}));
    px::TPxDIB image;
    const px::TPxRgbRows rows(image, path);
    // The cut has to come after the constructor, since the failure wanted is that of Read. Four
    // rows of 12 bytes follow the headers; with a positive height row 0 is stored last, so with
    // the usual 54 bytes of headers it would start at 90, well past the 60 left.
    std::filesystem::resize_file(pxtest::Utf8Path(path), 60);
    Bytes row(9);
    EXPECT_TRUE(pxtest::Raises<px::EReadError>([&] { rows.Read(0, row.data()); }, "Stream read error"));
}

// An RLE picture's rows are read straight from its codes, the picture staying as it is, and are the
// rows it decodes to. Each picture has codes enough for its rows to be read so (bytes after the end
// of the bitmap count); a bad code is refused as decoding refuses it.
TEST(RgbRows, RlePicturesAreReadStraightFromTheirCodes) {
    // Sixteen different colours make a wrong index visible; with two equal entries it could pass
    // unnoticed.
    const std::vector<std::uint32_t> colors = pxtest::DistinctColors(16);
    const Bytes filler(40, 0);
    // The padding comes after the end of bitmap code, so it adds length without adding pixels. The
    // two cases about codes that run out go without it, because their last bytes are what is
    // tested, and are written long enough by themselves.
    const auto withFiller = [&](Bytes codes) {
        codes.insert(codes.end(), filler.begin(), filler.end());
        return codes;
    };
    // In the delta case the position goes from x 0 to 4, then to x 8 one row on, then to x 9 two
    // rows further, so the third stored row has no codes and the fifth is never reached. A RLE4
    // run starts with its high nibble even on an odd pixel: 4, 0x34 at x 1 gives 3, 4, 3, 4. The
    // odd-width case reaches pixel 3 + 7 = 10 in a row of 9, which is accepted because the tenth
    // nibble completes the fifth byte.
    const struct {
        const char* name;
        std::int32_t width;
        std::int32_t height;
        std::uint16_t bitCount;
        Bytes codes;
    } cases[] = {
        {"RLE8, runs, an odd absolute run and a run to the row's end", 9, 2, 8,
         withFiller({2, 3, 0, 3, 5, 6, 7, 0, 4, 9, 0, 0, 9, 1, 0, 1})},
        {"RLE8, deltas in a row, across rows and past a whole row", 10, 5, 8,
         withFiller({1, 4, 0, 2, 3, 0, 2, 5, 0, 2, 2, 1, 1, 6, 0, 2, 0, 2, 1, 7, 0, 1})},
        {"RLE8, the bitmap ends early", 8, 4, 8, withFiller({8, 2, 0, 0, 3, 5, 0, 1, 8, 9})},
        {"RLE8, the codes end without an end of bitmap", 8, 4, 8, {1, 1,  1, 2,  1, 3,  1, 4,  1, 5, 1,
                                                                   6, 1,  7, 1,  8, 0,  0, 1,  9, 1, 10,
                                                                   1, 11, 1, 12, 1, 13, 1, 14, 0, 0, 2}},
        {"RLE8, an absolute run cut short by the end of the codes", 8, 4, 8, {1, 1,  1, 2,  1, 3,  1, 4, 1, 5, 1,
                                                                              6, 1,  7, 1,  8, 0,  0, 1, 9, 1, 10,
                                                                              1, 11, 1, 12, 1, 13, 0, 3, 1, 2}},
        {"RLE4, runs and absolute runs starting on odd pixels", 11, 2, 4,
         withFiller({1, 0x12, 4, 0x34, 0, 3, 0x56, 0x70, 2, 0x9A, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 1})},
        {"RLE4, an odd width whose last run fills the padding", 9, 2, 4,
         withFiller({0, 2, 3, 0, 7, 0xAB, 0, 0, 10, 0xCD, 0, 1})},
        {"RLE8, top-down", 8, -3, 8, withFiller({8, 1, 0, 0, 4, 2, 0, 0, 2, 3, 0, 1})},
        {"RLE8, long runs and an even absolute run far from the row's end", 24, 1, 8,
         withFiller({9, 5, 0, 4, 1, 2, 3, 4, 11, 7, 0, 1})},
        {"RLE4, a long run from an odd pixel and an even absolute run", 24, 1, 4,
         withFiller({1, 0x12, 10, 0x34, 0, 6, 0x12, 0x34, 0x56, 0, 7, 0x9A, 0, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BmpSpec spec{.width = c.width,
                           .height = c.height,
                           .bitCount = c.bitCount,
                           .compression = c.bitCount == 8 ? px::BI_RLE8 : px::BI_RLE4,
                           .clrUsed = 16,
                           .colors = colors,
                           .pixels = c.codes};
        px::TPxDIB image;
        px::TPxDIB wide;
        Load(image, spec);
        Load(wide, spec);
        // Taken before the reader is made, to prove that making it does not decode the picture in
        // place.
        const px::TPxPixelFormat format = image.GetPixelFormat();
        const px::TPxRgbRows rows(image);
        EXPECT_EQ(image.GetPixelFormat(), format);
        wide.SetPixelFormat(px::pxPf24Bit);
        ExpectRowsOf(rows, wide);
    }

    // Each entry goes just over a limit for 9 by 3 pixels or well past it: 4 + 6 and 7 + 3 make 10
    // in an RLE8 row, and 8 + 3 makes 11 in an RLE4 row, where 10 would still pass. The delta goes
    // five rows on, and the last entry has four ends of line for three rows.
    const struct {
        const char* name;
        std::uint16_t bitCount;
        Bytes codes;
    } bad[] = {
        {"RLE8, a run past the row's end", 8, withFiller({4, 1, 6, 2, 0, 1})},
        {"RLE8, an absolute run past the row's end", 8, withFiller({0, 2, 7, 0, 0, 3, 1, 2, 3, 0, 0, 1})},
        {"RLE8, a delta below the picture", 8, withFiller({0, 2, 0, 5, 0, 1})},
        {"RLE4, a run past the padding", 4, withFiller({0, 2, 8, 0, 3, 0x11, 0, 1})},
        {"RLE4, an end of line below the picture", 4, withFiller({0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        const BmpSpec spec{.width = 9,
                           .height = 3,
                           .bitCount = c.bitCount,
                           .compression = c.bitCount == 8 ? px::BI_RLE8 : px::BI_RLE4,
                           .clrUsed = 16,
                           .colors = colors,
                           .pixels = c.codes};
        px::TPxDIB image;
        px::TPxDIB decoded;
        // Both loads lie outside the try block: bad codes are expected to load, and to be refused
        // only once they are decoded or given to the reader.
        Load(image, spec);
        Load(decoded, spec);
        // Stays in place if decoding accepts the codes, so that the check below reports it instead
        // of comparing with an empty message.
        std::string refusal = "nothing raised";
        try {
            // The target keeps the bit depth, so the message is that of the decoding and not of a
            // later widening.
            decoded.SetPixelFormat(c.bitCount == 8 ? px::pxPf8Bit : px::pxPf4Bit);
        } catch (const px::Exception& e) {
            refusal = e.Message();
        }
        EXPECT_NE(refusal, "nothing raised");
        // The refusal must come from the constructor, before a row is asked for, and carry the
        // same text as decoding.
        EXPECT_TRUE(pxtest::Raises<px::EPxDIBInvalidDIB>([&] { px::TPxRgbRows rows(image); }, refusal));
    }
}

// The size check has to act in the reader's constructor, with the message of the conversion it
// stands in for. 40000 * 20000 * 3 is 2,400,000,000, above the signed 32-bit maximum of
// 2,147,483,647, while the 8-bit size is below it. The depth is set first so that the width and
// height are applied at one byte per pixel.
TEST(RgbRows, RefusesWhatTheChangeToTwentyFourBitsRefuses) {
    px::TPxDIB image;
    image.SetBitCount(8);
    image.SetWidth(40000);
    image.SetHeight(20000);  // 800 MB at 8 bits, 2.4 GB at 24
    EXPECT_TRUE(pxtest::Raises<px::EPxDIBInvalidDIB>([&] { px::TPxRgbRows rows(image); },
                                                     "Convert8BitRGBToTrueColor: Image is Too Large"));
}

}  // namespace
