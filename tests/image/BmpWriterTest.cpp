/*
 * Loads images, writes them out as files and clipboard blocks, and checks both the bytes written
 * and what a second load makes of them. Files go through Save and SaveToStream, blocks through
 * SaveToClipboardFormat, and the readers take either back. The tests move from files that must
 * return unchanged, through inputs whose layout must be normalised, to stores whose header alone
 * does not tell how many table bytes follow. In that last group the sizes are worked out here from
 * the header and compared with the output.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/GlobalMemory.h"
#include "pixdrop/platform/Streams.h"
#include "support/BmpBuilder.h"
#include "support/GlobalBlocks.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::Block;
using pxtest::BmpSpec;
using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::Contents;
using pxtest::DistinctColors;
using pxtest::Le32;
using pxtest::Load;
using pxtest::Packed;
using pxtest::Rows;

// Starts from an empty stream each time, so offsets in the result count from the first byte of the
// file.
Bytes Save(px::TPxInternalDIB& store) {
    px::TMemoryStream stream;
    store.SaveToStream(stream);
    return stream.Bytes();
}

// back holds what store holds: the header (with the colours a table of 0 entries stands for), the
// masks and colours, and the pixels.
void ExpectSameImage(const px::TPxInternalDIB& back, const px::TPxInternalDIB& store, std::uint32_t colorAreaBytes) {
    // Works on a copy, as the one difference allowed is a biClrUsed of 0 coming back as the full
    // count: 256 at 8 bits, for example.
    px::BITMAPINFOHEADER expected = store.DIBInfos.BitmapInfo.bmiHeader;
    if (expected.biClrUsed == 0) expected.biClrUsed = static_cast<std::uint32_t>(px::GetNumColors(expected.biBitCount));
    const px::BITMAPINFOHEADER& h = back.DIBInfos.BitmapInfo.bmiHeader;
    // Repeats one field of the memcmp below because it is the likeliest to differ, and here a
    // failure shows both numbers.
    EXPECT_EQ(h.biClrUsed, expected.biClrUsed);
    EXPECT_EQ(std::memcmp(&h, &expected, sizeof expected), 0);
    // For a bit-field header the masks sit at the start of bmiColors with the colours behind them,
    // so colorAreaBytes has to include the 12 mask bytes.
    EXPECT_EQ(std::memcmp(back.DIBInfos.BitmapInfo.bmiColors, store.DIBInfos.BitmapInfo.bmiColors, colorAreaBytes), 0);
    EXPECT_EQ(pxtest::BitsOf(back), pxtest::BitsOf(store));
}

// Files already in the layout the writer produces come back byte for byte.
TEST(BmpWriter, RoundTripReproducesTheFile) {
    struct Case {
        const char* name;
        BmpSpec bmp;
    };
    // To come back unchanged, the indexed cases give their colour count outright: a count of 0
    // would be stored, and so written, as the full number. Two cases carry a sizeImage of their
    // own, which has to survive as well; for the 24-bit one it is two rows of 9 bytes padded to
    // 12, so 24.
    const std::vector<Case> cases = {
        {"1-bit",
         {.width = 9,
          .height = 2,
          .bitCount = 1,
          .clrUsed = 2,
          .colors = {0x000000, 0xFFFFFF},
          .pixels = Rows(1, {{1, 0, 0, 1, 1, 0, 1, 0, 1}, {0, 1, 1, 0, 0, 1, 0, 1, 0}})}},
        {"4-bit",
         {.width = 3,
          .height = 2,
          .bitCount = 4,
          .clrUsed = 16,
          .colors = DistinctColors(16),
          .pixels = Rows(4, {{1, 2, 15}, {0, 14, 7}})}},
        {"8-bit top-down",
         {.width = 3,
          .height = -2,
          .bitCount = 8,
          .clrUsed = 256,
          .colors = DistinctColors(256),
          .pixels = Rows(8, {{0, 128, 255}, {3, 4, 5}})}},
        {"8-bit, few colours",
         {.width = 1, .height = 1, .bitCount = 8, .clrUsed = 3, .colors = DistinctColors(3), .pixels = Rows(8, {{2}})}},
        {"24-bit",
         {.width = 3,
          .height = 2,
          .sizeImage = 24,
          .pixels = Rows(24, {{0x102030, 0xFFFFFF, 0}, {0xABCDEF, 1, 0x800000}})}},
        {"24-bit with colours",
         {.width = 1, .clrUsed = 2, .colors = {0x123456, 0xFEDCBA}, .pixels = Rows(24, {{0x010203}})}},
        {"8-bit run-length",
         {.width = 8,
          .height = 2,
          .bitCount = 8,
          .compression = px::BI_RLE8,
          .clrUsed = 7,
          .sizeImage = 8,
          .colors = DistinctColors(7),
          .pixels = {8, 5, 0, 0, 8, 6, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = BuildBmp(c.bmp);
        px::TPxInternalDIB first;
        Load(first, file);
        const Bytes saved = Save(first);
        EXPECT_EQ(saved, file);

        px::TPxInternalDIB second;
        Load(second, saved);
        EXPECT_EQ(std::memcmp(&second.DIBInfos.BitmapInfo, &first.DIBInfos.BitmapInfo, sizeof(px::TPxBitmapInfo)), 0);
        // Must hold before the next line, which reads the first store's length from both blocks.
        ASSERT_EQ(second.DIBInfos.BitsSize, first.DIBInfos.BitsSize);
        EXPECT_EQ(std::memcmp(second.DIBInfos.Bits, first.DIBInfos.Bits, first.DIBInfos.BitsSize), 0);
    }
}

// Whatever layout the input had, the output has a 40-byte header, biClrUsed table entries and
// the pixels right after them.
TEST(BmpWriter, OutputLayoutIgnoresTheInputLayout) {
    // The last two fields are what the output must have, not what went in: 300 colours in the file
    // become 256, and 16-bit pixels come out as 24-bit ones.
    struct Case {
        const char* name;
        BmpSpec bmp;
        std::uint32_t clrUsed;
        Bytes pixels;
    };
    const Bytes px8 = Rows(8, {{1, 2, 3}});
    const std::vector<Case> cases = {
        {"gap before the pixels",
         {.width = 3, .bitCount = 8, .clrUsed = 2, .colors = DistinctColors(2), .gap = 9, .pixels = px8},
         2,
         px8},
        {"bfOffBits inside the colour table",
         {.width = 3, .bitCount = 8, .clrUsed = 2, .colors = DistinctColors(2), .pixels = px8, .bfOffBits = 20},
         2,
         px8},
        {"biClrUsed 0", {.width = 3, .bitCount = 8, .colors = DistinctColors(256), .pixels = px8}, 256, px8},
        {"more colours than kept",
         {.width = 3, .bitCount = 8, .clrUsed = 300, .colors = DistinctColors(300), .pixels = px8},
         256,
         px8},
        {"core header",
         {.headerSize = 12, .width = 3, .bitCount = 8, .colors = DistinctColors(256), .pixels = px8},
         256,
         px8},
        {"core header, 24-bit", {.headerSize = 12, .pixels = Rows(24, {{0x0A0B0C}})}, 0, Rows(24, {{0x0A0B0C}})},
        {"bit fields with colours",
         {.bitCount = 16,
          .compression = 3,
          .clrUsed = 1,
          .masks = {0xF800, 0x07E0, 0x1F},
          .colors = {0x112233},
          .pixels = Rows(16, {{0x07E0}})},
         1,
         Rows(24, {{0x00FC00}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        Load(store, BuildBmp(c.bmp));
        const Bytes out = Save(store);
        // 14 bytes of file header and 40 of info header come first, then 4 bytes an entry: 62 for
        // two colours, 1078 for 256.
        const std::uint32_t offBits = 54 + 4 * c.clrUsed;

        // Stops the case here if the size is wrong, since the checks below read at fixed offsets.
        ASSERT_EQ(out.size(), offBits + c.pixels.size());
        EXPECT_EQ(out[0], 'B');
        EXPECT_EQ(out[1], 'M');
        EXPECT_EQ(Le32(out, 2), out.size());
        EXPECT_EQ(Le32(out, 10), offBits);
        EXPECT_EQ(Le32(out, 14), 40u);
        // The info header starts at 14 and biClrUsed is 32 bytes into it.
        EXPECT_EQ(Le32(out, 14 + 32), c.clrUsed);
        // The table can start at 54 even for the bit-field input, because its pixels were widened
        // to plain 24-bit and no masks are written.
        EXPECT_EQ(std::memcmp(&out[54], store.DIBInfos.BitmapInfo.bmiColors, 4 * c.clrUsed), 0);
        EXPECT_EQ(Bytes(out.begin() + offBits, out.end()), c.pixels);
    }
}

// Every reader takes a 1-, 4- or 8-bit table of 0 entries (a store after SetPalette(0)) as all
// the entries the bit count addresses, and finds the masks of a bit-field header before the
// colours: both writers write them, so that each reader finds the colours and pixels it was given.
TEST(Writers, NoColoursInUseAndBitFieldHeadersReadBack) {
    struct Case {
        const char* name;
        BmpSpec bmp;
        bool noColoursInUse;
    };
    // More than 1024 code bytes: taken for a colour table, the rest would still decode.
    Bytes longRle;
    // Each row has 32 runs of 2 pixels, 64 in all, and an end of line, so 66 bytes; 40 rows and
    // the end of bitmap make 2642.
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 32; ++x) longRle.insert(longRle.end(), {2, static_cast<std::uint8_t>(x + y)});
        longRle.insert(longRle.end(), {0, 0});
    }
    longRle.insert(longRle.end(), {0, 1});
    const std::vector<std::uint32_t> masks = {0xF800, 0x07E0, 0x001F};
    const std::vector<Case> cases = {
        {"1-bit",
         {.width = 9,
          .bitCount = 1,
          .clrUsed = 2,
          .colors = {0x000000, 0xFFFFFF},
          .pixels = Rows(1, {{1, 0, 0, 1, 1, 0, 1, 0, 1}})},
         true},
        {"4-bit",
         {.width = 3,
          .height = 2,
          .bitCount = 4,
          .clrUsed = 16,
          .colors = DistinctColors(16),
          .pixels = Rows(4, {{1, 2, 15}, {0, 14, 7}})},
         true},
        {"8-bit of 3 colours",
         {.width = 3, .bitCount = 8, .clrUsed = 3, .colors = DistinctColors(3), .pixels = Rows(8, {{2, 1, 0}})},
         true},
        {"8-bit run-length",
         {.width = 64,
          .height = 40,
          .bitCount = 8,
          .compression = px::BI_RLE8,
          .clrUsed = 7,
          .colors = DistinctColors(7),
          .pixels = longRle},
         true},
        {"4-bit run-length",
         {.width = 4,
          .height = 2,
          .bitCount = 4,
          .compression = px::BI_RLE4,
          .clrUsed = 16,
          .colors = DistinctColors(16),
          .pixels = {4, 0x12, 0, 0, 4, 0x34, 0, 1}},
         true},
        {"8-bit bit fields",
         {.width = 3,
          .bitCount = 8,
          .compression = px::BI_BITFIELDS,
          .clrUsed = 2,
          .masks = masks,
          .colors = DistinctColors(2),
          .pixels = Rows(8, {{1, 0, 1}})},
         false},
        {"8-bit bit fields, no colours in use",
         {.width = 3,
          .bitCount = 8,
          .compression = px::BI_BITFIELDS,
          .clrUsed = 2,
          .masks = masks,
          .colors = DistinctColors(2),
          .pixels = Rows(8, {{1, 0, 1}})},
         true},
        {"24-bit bit fields",
         {.width = 2, .compression = px::BI_BITFIELDS, .masks = masks, .pixels = Rows(24, {{0x102030, 0x405060}})},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clipboard reader takes a bit-field header on any bit count, as the pixel length does
        // not depend on the masks there.
        px::TPxDIB dib;
        // The block is freed right after loading, so the checks below also need the store to have
        // its own copy of the image.
        const px::HGLOBAL source = Block(Packed(c.bmp));
        dib.InternalDIB->LoadFromClipboardFormat(source);
        px::GlobalFree(source);
        if (c.noColoursInUse) dib.SetPalette(0);
        // Bound after SetPalette, so that it refers to the store dib holds once the palette has
        // been changed.
        const px::TPxInternalDIB& store = *dib.InternalDIB;
        const px::BITMAPINFOHEADER& h = store.DIBInfos.BitmapInfo.bmiHeader;
        const std::uint32_t maskBytes = h.biCompression == px::BI_BITFIELDS ? 12 : 0;
        // The table size follows the reader's rule and not the bare count. With no colours in use
        // at 8 bits it is 4 * 256 = 1024 bytes, so with masks infoBytes is 40 + 12 + 1024 = 1076
        // and the file's pixels start at 1090.
        const std::uint32_t tableBytes = 4 * (h.biClrUsed != 0 ? h.biClrUsed : px::GetNumColors(h.biBitCount));
        const std::uint32_t infoBytes = 40 + maskBytes + tableBytes;
        const auto bitsSize = static_cast<std::uint32_t>(store.DIBInfos.BitsSize);

        const Bytes file = Save(*dib.InternalDIB);
        ASSERT_EQ(file.size(), 14 + infoBytes + bitsSize);
        EXPECT_EQ(Le32(file, 10), 14 + infoBytes);
        // The header still says 0 where the store does, even though a full table is written after
        // it.
        EXPECT_EQ(Le32(file, 14 + 32), h.biClrUsed);
        px::TPxInternalDIB fromFile;
        ASSERT_NO_THROW(Load(fromFile, file));
        ExpectSameImage(fromFile, store, maskBytes + tableBytes);

        px::HGLOBAL block = 0;
        store.SaveToClipboardFormat(block);
        // A clipboard block has no 14-byte file header, so its size lacks that part and biClrUsed
        // is at 32 on the next line, not at 46.
        EXPECT_EQ(px::GlobalSize(block), infoBytes + bitsSize);
        EXPECT_EQ(Le32(Contents(block), 32), h.biClrUsed);
        px::TPxInternalDIB fromBlock;
        // Does not end the test on failure, unlike the file check above, so that the block is
        // still freed.
        EXPECT_NO_THROW(fromBlock.LoadFromClipboardFormat(block));
        px::GlobalFree(block);
        ExpectSameImage(fromBlock, store, maskBytes + tableBytes);
    }
}

}  // namespace
