/*
 * Builds small BMP files in memory, loads them into a TPxInternalDIB and checks the header, colour
 * slots and pixel bytes the store ends up with. Each case is a BmpSpec that BuildBmp turns into
 * bytes and Load passes to the store, so a test changes just the fields it is about. Other cases
 * break a file and check that the exception has the right type and text and that the store still
 * holds its former image. The section count taken before and after a refused load shows whether a
 * mapping was left open.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <typeindex>
#include <vector>

#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/SectionMemory.h"
#include "pixdrop/platform/Streams.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::BitsOf;
using pxtest::BmpSpec;
using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::DistinctColors;
using pxtest::Load;
using pxtest::Rows;

// Packs a slot as 0xRRGGBB with the reserved byte on top, so a stray reserved byte makes the
// comparison with a plain colour fail too.
std::uint32_t SlotColor(const px::TPxInternalDIB& store, int slot) {
    const px::RGBQUAD& q = store.DIBInfos.BitmapInfo.bmiColors[slot];
    return static_cast<std::uint32_t>(q.rgbRed << 16 | q.rgbGreen << 8 | q.rgbBlue | q.rgbReserved << 24);
}

// Serves cases where the number of pixel bytes matters and their values do not, so no row padding
// is worked out here.
Bytes Filled(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

// The type is held as a type_index because it is compared with the dynamic type of the caught
// exception: a base or derived class does not count as a match.
struct FailureCase {
    const char* name;
    Bytes file;
    std::type_index type;
    std::string message;
    bool prefixOnly = false;  // the message may carry the sizes after this
};

// Builds the file once to learn its real length, then again with bfSize off by delta. The sum is
// done in 64 bits so that a negative delta works on the unsigned size. A delta of -1 declares one
// byte less than the file has, while the pixel bytes in the spec stay the same.
Bytes WithBfSize(BmpSpec bmp, std::int64_t delta) {
    const Bytes real = BuildBmp(bmp);
    bmp.bfSize = static_cast<std::uint32_t>(static_cast<std::int64_t>(real.size()) + delta);
    return BuildBmp(bmp);
}

// Each entry is meant to fail for one reason, so the rest of its file is kept valid. An entry with
// two faults would tie the test to the order in which the reader makes its checks.
std::vector<FailureCase> FailureCases() {
    using px::EPxDIBInvalidDIB;
    const std::type_index invalid = typeid(EPxDIBInvalidDIB);
    const std::string header = "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size";
    const std::string size = "TPxInternalDIB.LoadFromStream: Invalid Width or Height";
    const std::string masks = "TPxInternalDIB.LoadFromStream: Invalid Masks";
    // The short cases declare one byte less than the padded rows need. With 9 pixels at 1 bit, a
    // row takes 2 bytes, padded to 4, so two rows need 8 and bfSize leaves 7. The 4-bit case also
    // needs 8, and the 8-bit and 24-bit cases need 16.
    const std::string tooShort = "TPxInternalDIB.LoadFromStream: Pixel Data is Too Short";
    // Covers sizes that overflow in different ways: 0x7FFFFFFF pixels of 3 bytes overflow in a
    // single row, INT32_MIN has no positive 32-bit counterpart, and the 1-bit image has rows of
    // 268435456 bytes that fit one by one but not in total. At 600,000,000 pixels a 24-bit row is
    // 1.8 billion bytes, below the signed 32-bit limit, but a 32-bit row is 2.4 billion.
    const std::string tooLarge = "TPxInternalDIB.LoadFromStream: Image is Too Large";
    // Expected where bfSize leaves nothing to map: the one-pixel file is 54 + 4 = 58 bytes, so a
    // delta of -4 gives a pixel length of 0, and a bfSize of 10 gives a negative one.
    const std::string noMap = "GetFileMap: Cannot Make File Mapping Object";
    // Expected where the sizes in the headers agree but the stream runs out. With bfSize 4 too
    // high, 8 pixel bytes are asked for and 4 are there; the 2 by 2 image at 16 bits needs two
    // rows of 4 bytes and has 6.
    const std::string readError = "Stream read error";
    const Bytes px24 = Rows(24, {{0x102030}});

    Bytes truncated = BuildBmp({.pixels = px24});
    // The file header is 14 bytes, so 13 is the longest input that still cannot hold it.
    truncated.resize(13);

    return {
        {"signature", BuildBmp({.pixels = px24, .signature = "MB"}), typeid(px::EPxDIBInvalidDIBFile),
         "TPxInternalDIB.LoadFromFile: File type is invalid"},
        {"shorter than a file header", truncated, typeid(px::EReadError), readError},
        {"header 64", BuildBmp({.headerSize = 64, .pixels = px24}), invalid, header},
        {"header 108", BuildBmp({.headerSize = 108, .pixels = px24}), invalid, header},
        {"header 124", BuildBmp({.headerSize = 124, .pixels = px24}), invalid, header},
        {"info bit count 2", BuildBmp({.bitCount = 2, .colors = DistinctColors(4), .pixels = Filled(4, 0)}), invalid,
         "TPxInternalDIB.LoadFromStream: Invalid BitCout"},
        {"core bit count 16", BuildBmp({.headerSize = 12, .bitCount = 16, .pixels = Filled(4, 0)}), invalid,
         "TPxInternalDIB.LoadFromStream: Invalid BitCount"},
        {"width 0", BuildBmp({.width = 0, .pixels = px24}), invalid, size},
        {"width -1", BuildBmp({.width = -1, .pixels = px24}), invalid, size},
        {"height 0", BuildBmp({.height = 0, .pixels = px24}), invalid, size},
        {"core width 0", BuildBmp({.headerSize = 12, .width = 0, .pixels = px24}), invalid, size},
        {"16-bit red mask 0",
         BuildBmp({.bitCount = 16, .compression = 3, .masks = {0, 0x07E0, 0x001F}, .pixels = Filled(4, 0)}), invalid,
         masks},
        {"32-bit blue mask 0",
         BuildBmp({.bitCount = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0}, .pixels = Filled(4, 0)}), invalid,
         masks},
        {"1-bit data one byte short",
         WithBfSize({.width = 9,
                     .height = 2,
                     .bitCount = 1,
                     .colors = DistinctColors(2),
                     .pixels = Rows(1, {{1, 0, 1, 0, 1, 0, 1, 0, 1}, {0}})},
                    -1),
         invalid, tooShort},
        {"4-bit data one byte short",
         WithBfSize({.width = 3, .height = 2, .bitCount = 4, .colors = DistinctColors(16), .pixels = Filled(8, 0x12)},
                    -1),
         invalid, tooShort},
        {"8-bit data one byte short",
         WithBfSize({.width = 5,
                     .height = 2,
                     .bitCount = 8,
                     .clrUsed = 2,
                     .colors = DistinctColors(2),
                     .pixels = Filled(16, 1)},
                    -1),
         invalid, tooShort},
        {"24-bit data one byte short", WithBfSize({.width = 2, .height = 2, .pixels = Filled(16, 7)}, -1), invalid,
         tooShort},
        {"bfSize leaves no pixel data", WithBfSize({.pixels = px24}, -4), typeid(px::EOutOfResources), noMap},
        {"bfSize ends before the pixel data", BuildBmp({.pixels = px24, .bfSize = 10}), typeid(px::EOutOfResources),
         noMap},
        {"bfSize past the end of the stream", WithBfSize({.pixels = px24}, 4), typeid(px::EReadError), readError},
        {"bfSize beyond any buffer", BuildBmp({.pixels = px24, .bfSize = 0xFFFFFFFF}), invalid,
         "TPxInternalDIB.LoadFromStream: Pixel Data is Too Large"},
        {"16-bit rows cut off", BuildBmp({.width = 2, .height = 2, .bitCount = 16, .pixels = Filled(6, 0)}),
         typeid(px::EReadError), readError},
        {"24-bit row too wide", BuildBmp({.width = 0x7FFFFFFF, .pixels = px24}), invalid, tooLarge, true},
        {"height INT32_MIN", BuildBmp({.height = std::numeric_limits<std::int32_t>::min(), .pixels = px24}), invalid,
         tooLarge, true},
        {"1-bit image too large in all",
         BuildBmp({.width = 0x7FFFFFFF,
                   .height = 0x7FFFFFFF,
                   .bitCount = 1,
                   .colors = DistinctColors(2),
                   .pixels = Filled(4, 0)}),
         invalid, tooLarge, true},
        // Fits once widened to 24 bits, but one 32-bit source row does not.
        {"32-bit source row too wide", BuildBmp({.width = 600'000'000, .bitCount = 32, .pixels = Filled(4, 0)}),
         invalid, tooLarge, true},
    };
}

// Loads a good image, then a bad file into the same store, and checks that nothing about the first
// image changed. A reader that altered the store before its last possible failure would be caught
// here, so new state must be put in place only once reading has succeeded.
TEST(BmpReader, FailuresRaiseAndKeepThePreviousImage) {
    const Bytes good = BuildBmp({.width = 2, .height = -2, .pixels = Rows(24, {{0x010203, 0x040506}, {0x0708, 9}})});
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        Load(store, good);
        // The address is kept as well as a copy of the bytes: equal bytes at another address would
        // mean that the block had been replaced.
        const std::uint8_t* bits = store.DIBInfos.Bits;
        const Bytes pixels = BitsOf(store);
        const px::TPxBitmapInfo info = store.DIBInfos.BitmapInfo;
        // Taken after the good load, so the section of that image is already counted and any rise
        // comes from the failed load.
        const std::size_t sections = px::OpenSectionCount();

        try {
            Load(store, c.file);
            ADD_FAILURE() << "nothing thrown";
        } catch (const px::Exception& e) {
            // Applied to a reference, typeid gives the class of the object that was thrown, not
            // px::Exception.
            EXPECT_EQ(std::type_index(typeid(e)), c.type) << e.what();
            // A search by rfind from position 0 can match only at the very start, so a result of 0
            // means that the message begins with the expected text.
            if (c.prefixOnly)
                EXPECT_EQ(e.Message().rfind(c.message, 0), 0u) << e.what();
            else
                EXPECT_EQ(e.Message(), c.message);
        }

        EXPECT_EQ(px::OpenSectionCount(), sections);
        EXPECT_EQ(store.DIBInfos.Bits, bits);
        EXPECT_EQ(BitsOf(store), pixels);
        // Compares the header and the colour slots in one go, so a table read before the failure
        // would be noticed even with the header intact.
        EXPECT_EQ(std::memcmp(&store.DIBInfos.BitmapInfo, &info, sizeof info), 0);
        EXPECT_EQ(store.Width, 2);
        // The good file has a biHeight of -2; the store's Height is the row count without the
        // sign.
        EXPECT_EQ(store.Height, 2);
    }
}

// A store that others also refer to must not have its image changed under them, so loading raises
// an exception unless RefCount is 1.
TEST(BmpReader, SharedStoreRefusesANewImage) {
    px::TPxInternalDIB store;
    const std::uint8_t* bits = store.DIBInfos.Bits;
    const std::size_t sections = px::OpenSectionCount();
    store.RefCount = 2;
    try {
        Load(store, BuildBmp({.pixels = Rows(24, {{0x102030}})}));
        ADD_FAILURE() << "nothing thrown";
    } catch (const px::EPxDIBAssert& e) {
        EXPECT_STREQ(e.what(), "TPxInternalDIB.UpdatePalette: RefCount Must be 1");
    }
    // The count of 2 was set by hand with no second owner behind it, so it is put back before the
    // store is destroyed.
    store.RefCount = 1;
    EXPECT_EQ(store.DIBInfos.Bits, bits);
    // A new store is 8-bit and the refused file is 24-bit, so a header written before the refusal
    // would show here.
    EXPECT_EQ(store.DIBInfos.BitmapInfo.bmiHeader.biBitCount, 8);
    EXPECT_EQ(px::OpenSectionCount(), sections);
}

// A negative height means that the first row in the file is the top one. Pixel (0, 0) must then
// come from the first file row; taken as bottom-up, it would be 2 from the second row. The header
// keeps the sign while GetHeight drops it.
TEST(BmpReader, TopDownImageKeepsFileRowOrder) {
    px::TPxDIB dib;
    px::TMemoryStream stream(BuildBmp({.width = 2, .height = -2, .pixels = Rows(24, {{0xAA0000, 1}, {2, 3}})}));
    dib.LoadFromStream(stream);
    EXPECT_EQ(dib.GetHeight(), 2);
    EXPECT_EQ(dib.InternalDIB->DIBInfos.BitmapInfo.bmiHeader.biHeight, -2);
    EXPECT_EQ(dib.GetPixels(0, 0), 0x0000AAu);  // TColor: red in the low byte
    // The file value 3 is blue in 0xRRGGBB order, and blue is the third byte of a TColor, hence
    // 0x030000.
    EXPECT_EQ(dib.GetPixels(1, 1), 0x030000u);
}

// A biClrUsed of 0 stands for a full table on an indexed image but for no table at 24 bits. The
// store keeps at most 256 entries, though the reader has to step over all that the file has.
TEST(BmpReader, ColourTableSizes) {
    struct Case {
        std::uint16_t bitCount;
        std::uint32_t clrUsed;
        int entriesInFile;
        int kept;
    };
    const std::vector<Case> cases = {
        {8, 0, 256, 256}, {8, 16, 16, 16}, {8, 300, 300, 256}, {1, 0, 2, 2},
        {4, 0, 16, 16},   {4, 3, 3, 3},    {24, 2, 2, 2},      {24, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bitCount << "-bit, biClrUsed " << c.clrUsed);
        const std::vector<std::uint32_t> colors = DistinctColors(c.entriesInFile);
        // Read from the wrong place, the pixel would be a table byte.
        const Bytes pixels = c.bitCount == 24 ? Rows(24, {{0x0A0B0C}}) : Rows(c.bitCount, {{1}});
        px::TPxInternalDIB store;
        Load(store, BuildBmp({.bitCount = c.bitCount, .clrUsed = c.clrUsed, .colors = colors, .pixels = pixels}));

        // The stored count is the number of entries kept, not the number in the file: 0 becomes
        // 256 at 8 bits, and 300 is cut to 256.
        EXPECT_EQ(store.DIBInfos.BitmapInfo.bmiHeader.biClrUsed, static_cast<std::uint32_t>(c.kept));
        // Runs over all slots, so that entries past the kept ones are shown to be 0. The assertion
        // ends the test at the first wrong slot instead of reporting hundreds.
        for (int i = 0; i < px::kPxColorSlots; ++i)
            ASSERT_EQ(SlotColor(store, i), i < c.kept ? colors[static_cast<std::size_t>(i)] : 0u) << "slot " << i;
        EXPECT_EQ(BitsOf(store), pixels);
    }
}

TEST(BmpReader, PixelLengthCountsEveryColourEntryInTheFile) {
    // 300 entries: bfSize - 54 - 1200 bytes of pixels, here with four trailing bytes.
    BmpSpec bmp{.bitCount = 8, .clrUsed = 300, .colors = DistinctColors(300), .pixels = {5, 0, 0, 0, 1, 2, 3, 4}};
    px::TPxInternalDIB store;
    Load(store, BuildBmp(bmp));
    // One 8-bit pixel needs a row of only 4 bytes, yet all 8 are kept. Counting just the 256
    // entries kept would leave 1200 - 1024 = 176 table bytes in the pixel length and give 184.
    EXPECT_EQ(store.DIBInfos.BitsSize, 8);
    EXPECT_EQ(BitsOf(store), bmp.pixels);
}

// Each channel is masked out and shifted so that its top bit lands on bit 7, and the low bits stay
// 0. A full 5-bit channel becomes 0xF8 and a full 6-bit one 0xFC, not 0xFF.
TEST(BmpReader, SixteenAndThirtyTwoBitImagesWidenTo24Bits) {
    struct Case {
        const char* name;
        std::uint16_t bitCount;
        std::uint32_t compression;
        std::vector<std::uint32_t> masks;
        std::vector<std::uint32_t> colors;
        std::vector<std::vector<std::uint32_t>> fileRows;
        std::vector<std::vector<std::uint32_t>> expected;  // 0xRRGGBB, file row order
        std::int32_t height;
    };
    const std::vector<std::uint32_t> m565 = {0xF800, 0x07E0, 0x001F};
    // The bottom-up and top-down cases expect the same row order, because widening goes row by row
    // and leaves the direction to the sign of biHeight.
    const std::vector<Case> cases = {
        {"16-bit 5-5-5", 16, 0, {}, {}, {{0x7FFF, 0x7C00, 0x001F}}, {{0xF8F8F8, 0xF80000, 0x0000F8}}, 1},
        {"16-bit 5-6-5", 16, 3, m565, {}, {{0xFFFF, 0x07E0, 0xF800}}, {{0xF8FCF8, 0x00FC00, 0xF80000}}, 1},
        {"16-bit 5-6-5 with colours", 16, 3, m565, {0x112233, 0x445566}, {{0x001F}}, {{0x0000F8}}, 1},
        {"32-bit 8-8-8", 32, 0, {}, {}, {{0x44332211, 0xFF}}, {{0x332211, 0x0000FF}}, 1},
        {"32-bit red in the top byte",
         32,
         3,
         {0xFF000000, 0x00FF0000, 0x0000FF00},
         {},
         {{0x44332211}},
         {{0x443322}},
         1},
        {"16-bit bottom-up", 16, 0, {}, {}, {{0x7C00}, {0x001F}}, {{0xF80000}, {0x0000F8}}, 2},
        {"16-bit top-down", 16, 0, {}, {}, {{0x7C00}, {0x001F}}, {{0xF80000}, {0x0000F8}}, -2},
        {"32-bit top-down", 32, 0, {}, {}, {{0xFF0000, 1}, {0xFF00, 2}}, {{0xFF0000, 1}, {0x00FF00, 2}}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        // The width comes from the first file row, so the rows of a case must be equally long. The
        // sizeImage of 1234 is deliberately wrong for these images: the store must hold 0 and not
        // carry it over.
        Load(store, BuildBmp({.width = static_cast<std::int32_t>(c.fileRows[0].size()),
                              .height = c.height,
                              .bitCount = c.bitCount,
                              .compression = c.compression,
                              .clrUsed = static_cast<std::uint32_t>(c.colors.size()),
                              .sizeImage = 1234,
                              .masks = c.masks,
                              .colors = c.colors,
                              .pixels = Rows(c.bitCount, c.fileRows)}));

        const px::BITMAPINFOHEADER& h = store.DIBInfos.BitmapInfo.bmiHeader;
        EXPECT_EQ(store.GetPixelFormat(), px::pxPf24Bit);
        EXPECT_EQ(h.biBitCount, 24);
        EXPECT_EQ(h.biCompression, px::BI_RGB);
        EXPECT_EQ(h.biSizeImage, 0u);
        EXPECT_EQ(h.biHeight, c.height);
        EXPECT_EQ(BitsOf(store), Rows(24, c.expected));
        // Colours in a 16-bit or 32-bit file have no part in decoding its pixels, but they are
        // kept, and in a bit-field file they have to be read from behind the three masks.
        EXPECT_EQ(h.biClrUsed, c.colors.size());
        for (std::size_t i = 0; i < c.colors.size(); ++i) EXPECT_EQ(SlotColor(store, static_cast<int>(i)), c.colors[i]);
    }
}

// The shift is the position of the highest mask bit minus 7; a positive one moves right, a
// negative one left. For 0x7C00 the top bit is 14, giving 7, and for 0x001F it is 4, giving -3, so
// both turn a full channel into 0xF8.
TEST(BmpReader, MaskShiftBringsTheTopBitToBitSeven) {
    const std::vector<std::pair<std::uint32_t, std::int32_t>> cases = {
        {0x7C00, 7},      {0x03E0, 2},      {0x001F, -3},    {0xF800, 8}, {0x07E0, 3},
        {0xFF000000, 24}, {0x00FF0000, 16}, {0x0000FF00, 8}, {0xFF, 0},   {0x1, -7},
    };
    for (const auto& [mask, shift] : cases) EXPECT_EQ(px::GetMaskShift(mask), shift) << std::hex << mask;
}

// The 12-byte header has no colour count or compression field, so the store has to fill them in: a
// full 256-entry table for 8 bits, and BI_RGB. Code that uses the store then sees one kind of
// header only.
TEST(BmpReader, CoreHeaderBecomesAnInfoHeader) {
    const std::vector<std::uint32_t> colors = DistinctColors(256);
    px::TPxInternalDIB store;
    Load(store, BuildBmp({.headerSize = 12,
                          .width = 3,
                          .height = 2,
                          .bitCount = 8,
                          .colors = colors,
                          .pixels = Rows(8, {{1, 2, 3}, {4, 5, 255}})}));

    const px::BITMAPINFOHEADER& h = store.DIBInfos.BitmapInfo.bmiHeader;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 3);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biCompression, px::BI_RGB);
    EXPECT_EQ(h.biClrUsed, 256u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(SlotColor(store, i), colors[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(BitsOf(store), Rows(8, {{1, 2, 3}, {4, 5, 255}}));
    EXPECT_EQ(store.GetPixelFormat(), px::pxPf8Bit);
}

// The core header holds the width in 16 bits. Read as signed, 40000 would be -25536 and be
// refused. One row is 40000 * 3 = 120000 bytes, already a multiple of 4, so there is no padding.
TEST(BmpReader, CoreHeaderWidthIsUnsigned) {
    px::TPxInternalDIB store;
    Load(store, BuildBmp({.headerSize = 12, .width = 40000, .pixels = Filled(120000, 0x5A)}));
    EXPECT_EQ(store.Width, 40000);
    EXPECT_EQ(store.DIBInfos.BitsSize, 120000);
    EXPECT_EQ(store.DIBInfos.Bits[119999], 0x5A);
}

// The offset counts only if it lies between the end of the colour table and bfSize; otherwise the
// pixels are read right after the table. With two colours the table ends at 54 + 8 = 62, so
// offsets of 54 and 0 are both ignored.
TEST(BmpReader, PixelsStartAtBfOffBitsOnlyPastTheColourTableAndBeforeBfSize) {
    struct Case {
        const char* name;
        BmpSpec bmp;
        Bytes expected;
    };
    const Bytes px8 = Rows(8, {{7, 8, 9}});
    const Bytes px24 = Rows(24, {{0x123456}});
    const Bytes rle8 = {2, 1, 0, 1};
    // The offset near 4 GB would turn negative in a signed 32-bit value and could pass for one
    // below bfSize. The 16-bit cases expect widened pixels, so they cover the offset rule on the
    // path that converts rows.
    const std::vector<Case> cases = {
        {"8-bit after a gap",
         {.width = 3, .bitCount = 8, .clrUsed = 2, .colors = DistinctColors(2), .gap = 6, .pixels = px8},
         px8},
        {"24-bit after a gap", {.gap = 17, .pixels = Rows(24, {{0x123456}})}, Rows(24, {{0x123456}})},
        {"core header after a gap",
         {.headerSize = 12, .bitCount = 1, .colors = {0, 0xFFFFFF}, .gap = 2, .pixels = Rows(1, {{1}})},
         Rows(1, {{1}})},
        {"16-bit bit fields after a gap",
         {.bitCount = 16,
          .compression = 3,
          .masks = {0xF800, 0x07E0, 0x001F},
          .gap = 4,
          .pixels = Rows(16, {{0xF800}})},
         Rows(24, {{0xF80000}})},
        {"bfOffBits inside the colour table",
         {.width = 3, .bitCount = 8, .clrUsed = 2, .colors = DistinctColors(2), .pixels = px8, .bfOffBits = 54},
         px8},
        {"bfOffBits 0",
         {.width = 3, .bitCount = 8, .clrUsed = 2, .colors = DistinctColors(2), .pixels = px8, .bfOffBits = 0},
         px8},
        // An offset with no pixel data behind it before bfSize is wrong; the pixels follow the colour table.
        {"bfOffBits at bfSize", {.pixels = px24, .bfOffBits = 58}, px24},
        {"bfOffBits past the end", {.pixels = px24, .bfOffBits = 1000}, px24},
        {"bfOffBits near 4 GB", {.pixels = px24, .bfOffBits = 0xFFFFFFF0}, px24},
        {"run-length, bfOffBits past the end",
         {.width = 2,
          .bitCount = 8,
          .compression = px::BI_RLE8,
          .clrUsed = 2,
          .colors = DistinctColors(2),
          .pixels = rle8,
          .bfOffBits = 5000},
         rle8},
        {"16-bit, bfOffBits past the end",
         {.bitCount = 16, .pixels = Rows(16, {{0x7C00}}), .bfOffBits = 1000},
         Rows(24, {{0xF80000}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        Load(store, BuildBmp(c.bmp));
        EXPECT_EQ(BitsOf(store), c.expected);
    }
}

TEST(BmpReader, RunLengthDataIsKeptCompressed) {
    struct Case {
        std::uint16_t bitCount;
        std::uint32_t compression;
        px::TPxPixelFormat format;
    };
    // Compressed data are not measured against the plain rows.
    const Bytes rle = {8, 5, 0, 0, 8, 6, 0, 1};
    // At 8 bits the plain image would take 16 bytes and the codes take 8, so a check against the
    // plain size would refuse this file. At 4 bits both happen to be 8.
    for (const Case& c : std::vector<Case>{{8, px::BI_RLE8, px::pxPf8BitRLE}, {4, px::BI_RLE4, px::pxPf4BitRLE}}) {
        SCOPED_TRACE(c.bitCount);
        px::TPxInternalDIB store;
        Load(store, BuildBmp({.width = 8,
                              .height = 2,
                              .bitCount = c.bitCount,
                              .compression = c.compression,
                              .clrUsed = 7,
                              .colors = DistinctColors(7),
                              .pixels = rle}));
        EXPECT_EQ(store.GetPixelFormat(), c.format);
        EXPECT_EQ(store.DIBInfos.BitmapInfo.bmiHeader.biCompression, c.compression);
        EXPECT_EQ(BitsOf(store), rle);
    }
}

// Loading does not settle whether a bit count and compression go together: the 4 code bytes are
// accepted although a plain row would need 12, and only GetPixelFormat raises the exception.
TEST(BmpReader, CompressedTrueColourLoadsButHasNoPixelFormat) {
    px::TPxInternalDIB store;
    Load(store, BuildBmp({.width = 4, .compression = px::BI_RLE8, .pixels = {4, 1, 0, 1}}));
    EXPECT_EQ(store.DIBInfos.BitsSize, 4);
    try {
        (void)store.GetPixelFormat();
        ADD_FAILURE() << "nothing thrown";
    } catch (const px::EPxDIBInvalidDIB& e) {
        EXPECT_STREQ(e.what(), "TPxInternalDIB.GetPixelFormat: Invalid DIB(24Bit)");
    }
}

}  // namespace
