/*
 * These tests carry DIBs through each way in and out of the image classes: packed blocks in global
 * memory, assignment between DIBs and bitmaps, the clipboard, and a picture that finds the class
 * by file extension. The packed-block tests build one BmpSpec and feed it to the file reader and
 * the clipboard reader, or write a block and read it back, then compare pixels, header and
 * colours. Failure cases check the exception type and message, and several also check that the
 * target keeps its old picture. Global blocks are freed by the test that made or received them.
 * The clipboard and the registration count are shared by the whole process, so the last test puts
 * its count back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/Bitmap.h"
#include "pixdrop/platform/Clipboard.h"
#include "pixdrop/platform/GlobalMemory.h"
#include "pixdrop/platform/Picture.h"
#include "pixdrop/platform/SectionMemory.h"
#include "support/BmpBuilder.h"
#include "support/GlobalBlocks.h"
#include "support/ImageChecks.h"
#include "support/TempDir.h"

namespace {

using pxtest::Block;
using pxtest::BmpSpec;
using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::Load;
using pxtest::Packed;
using pxtest::Raises;
using pxtest::Rows;

// The file reader serves as the reference: the same spec is loaded once as a BMP and once as a
// packed block, and both stores must end up alike.
TEST(PackedDib, ReadsWhatTheBmpReaderReads) {
    struct Case {
        const char* name;
        BmpSpec spec;
    };
    const std::vector<std::uint32_t> colors20(20, 0x123456);
    // An 8-bit index reaches only 256 colours, so 300 entries make the reader find the pixels
    // beyond a table larger than it can use.
    std::vector<std::uint32_t> colors300(300, 0x654321);
    // The cases vary what lies between header and pixels, since a reader that misjudges it takes
    // pixels from the wrong offset. With 20 colours the pixels start at 40 + 80 = 120, while
    // biClrUsed 0 at 8 bits means a full table and a start at 40 + 1024 = 1064. Masks add 12
    // bytes, and a core header has 12 bytes with three-byte colour entries.
    const std::vector<Case> cases = {
        {"8 bits, biClrUsed 0",
         {.width = 3,
          .bitCount = 8,
          .colors = std::vector<std::uint32_t>(256, 0x0A0B0C),
          .pixels = Rows(8, {{1, 2, 3}})}},
        {"8 bits, biClrUsed 20",
         {.width = 3, .bitCount = 8, .clrUsed = 20, .colors = colors20, .pixels = Rows(8, {{1, 2, 3}})}},
        {"8 bits, biClrUsed 300",
         {.width = 3, .bitCount = 8, .clrUsed = 300, .colors = colors300, .pixels = Rows(8, {{1, 2, 3}})}},
        {"16 bits", {.width = 3, .height = 2, .bitCount = 16, .pixels = Rows(16, {{0x7FFF, 0x7C00, 1}, {2, 3, 4}})}},
        {"16 bits, masks",
         {.width = 3,
          .height = 2,
          .bitCount = 16,
          .compression = 3,
          .masks = {0xF800, 0x07E0, 0x001F},
          .pixels = Rows(16, {{0xFFFF, 0xF800, 1}, {2, 3, 4}})}},
        {"32 bits, masks and colours",
         {.width = 2,
          .bitCount = 32,
          .compression = 3,
          .clrUsed = 2,
          .masks = {0xFF000000, 0xFF0000, 0xFF00},
          .colors = {0x111111, 0x222222},
          .pixels = Rows(32, {{0x11223344, 0xAABBCCDD}})}},
        {"top-down 16 bits", {.width = 2, .height = -2, .bitCount = 16, .pixels = Rows(16, {{1, 2}, {3, 0x7FFF}})}},
        {"top-down 8 bits",
         {.width = 2,
          .height = -2,
          .bitCount = 8,
          .clrUsed = 2,
          .colors = {0, 0xFFFFFF},
          .pixels = Rows(8, {{0, 1}, {1, 0}})}},
        {"core header, 4 bits",
         {.headerSize = 12,
          .width = 3,
          .bitCount = 4,
          .colors = std::vector<std::uint32_t>(16, 0x203040),
          .pixels = Rows(4, {{1, 2, 3}})}},
        {"RLE8",
         {.width = 4,
          .bitCount = 8,
          .compression = 1,
          .clrUsed = 2,
          .colors = {0, 0xFFFFFF},
          .pixels = {4, 1, 0, 0, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB fromFile;
        Load(fromFile, c.spec);
        px::TPxInternalDIB fromClipboard;
        const px::HGLOBAL block = Block(Packed(c.spec));
        fromClipboard.LoadFromClipboardFormat(block);
        // Freed before the comparisons, so the loaded store must hold its own copy of pixels and
        // colours.
        px::GlobalFree(block);
        EXPECT_EQ(pxtest::BitsOf(fromClipboard), pxtest::BitsOf(fromFile));
        // Only the colour entries that biClrUsed counts are compared; the slots after them may
        // differ between the two readers without failing here.
        EXPECT_EQ(std::memcmp(&fromClipboard.DIBInfos.BitmapInfo, &fromFile.DIBInfos.BitmapInfo,
                              sizeof(px::BITMAPINFOHEADER) + 4 * fromFile.DIBInfos.BitmapInfo.bmiHeader.biClrUsed),
                  0);
        // Height is kept in the store beside the header's biHeight, so comparing the headers does
        // not cover it.
        EXPECT_EQ(fromClipboard.Height, fromFile.Height);
    }
}

// A refused block must raise the right message, leave no section open and leave the store's
// earlier pixels in place.
TEST(PackedDib, RefusesBadBlocksAndLeavesNothingBehind) {
    struct Case {
        const char* name;
        Bytes packed;
        std::string message;
    };
    // Blocks of the wrong shape, with an unknown header size or too few bytes, are reported under
    // the TPxDIB name. Bad field values in a block of sufficient length come from TPxInternalDIB,
    // which is why the two groups of messages have different prefixes.
    const std::string invalid = "TPxDIB.LoadFromClipboardFormat: Invalid Clipboard Data";
    // Four 24-bit pixels take 12 bytes, which needs no padding, so two rows are 24 bytes. Dropping
    // one leaves 23, the smallest possible shortfall.
    Bytes shortRows = Packed({.width = 4, .height = 2, .pixels = Rows(24, {{0, 0, 0, 0}, {0, 0, 0, 0}})});
    shortRows.pop_back();
    // With biClrUsed 0 the 8-bit table needs 1024 bytes. After the 40-byte header only 100 are
    // left, which is 25 entries, and no pixels at all.
    Bytes shortTable = Packed({.bitCount = 8, .colors = std::vector<std::uint32_t>(256, 0), .pixels = {0, 0, 0, 0}});
    shortTable.resize(40 + 100);
    const std::vector<Case> cases = {
        {"header size 108", Packed({.headerSize = 108, .pixels = {0, 0, 0, 0}}), invalid},
        {"shorter than a header", Bytes{40, 0, 0, 0, 1, 0}, invalid},
        {"shorter than its colour table", shortTable, invalid},
        {"shorter than its rows", shortRows, invalid},
        {"width 0", Packed({.width = 0, .pixels = {0, 0, 0, 0}}),
         "TPxInternalDIB.LoadFromClipboardFormat: Invalid Width or Height"},
        {"negative width", Packed({.width = -1, .pixels = {0, 0, 0, 0}}),
         "TPxInternalDIB.LoadFromClipboardFormat: Invalid Width or Height"},
        {"bit count 2", Packed({.bitCount = 2, .colors = {0, 0, 0, 0}, .pixels = {0, 0, 0, 0}}),
         "TPxInternalDIB.LoadFromClipboardFormat: Invalid biBitCount"},
        {"green mask 0", Packed({.bitCount = 16, .compression = 3, .masks = {0xF800, 0, 0x1F}, .pixels = {0, 0, 0, 0}}),
         "TPxInternalDIB.LoadFromClipboardFormat: Invalid Masks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        const Bytes before = pxtest::BitsOf(store);
        const px::HGLOBAL block = Block(c.packed);
        // Counted after the store and the block exist, so whatever they hold belongs to the
        // baseline and only a section left by the failed load can change the number.
        const std::size_t sections = px::OpenSectionCount();
        EXPECT_TRUE(Raises<px::EPxDIBInvalidDIB>([&] { store.LoadFromClipboardFormat(block); }, c.message));
        EXPECT_EQ(px::OpenSectionCount(), sections);
        EXPECT_EQ(pxtest::BitsOf(store), before);
        // The failed load does not take the block over; it still belongs to the test.
        px::GlobalFree(block);
    }
}

// Two faults in one picture: both readers name the same one first, save where they check the bit
// count at different points (the file reader before the colour table, the clipboard reader only
// when it takes the pixels over). "Missing" is a file cut short: the stream read error for the
// file, the invalid block for the clipboard.
TEST(PackedDib, DoubleFaultsAreNamedInTheFileReadersOrder) {
    // One name for each kind of fault, so that a case can state what it expects of either reader.
    // inFile and inBlock turn the name into that reader's exception type and message.
    enum class Fault { kHeaderSize, kBitCount, kSize, kTooLarge, kMasks, kMissing };
    const std::type_index invalid = typeid(px::EPxDIBInvalidDIB);
    // A missing part leaves the switch and is the one fault here that is not an invalid-DIB
    // exception: the stream itself fails when it runs out of bytes.
    const auto inFile = [&](Fault f) -> std::pair<std::type_index, std::string> {
        const std::string reader = "TPxInternalDIB.LoadFromStream: ";
        switch (f) {
            case Fault::kHeaderSize:
                return {invalid, reader + "Invalid Bitmap Header Size"};
            case Fault::kBitCount:
                return {invalid, reader + "Invalid BitCout"};
            case Fault::kSize:
                return {invalid, reader + "Invalid Width or Height"};
            case Fault::kTooLarge:
                return {invalid, reader + "Image is Too Large"};
            case Fault::kMasks:
                return {invalid, reader + "Invalid Masks"};
            case Fault::kMissing:
                break;
        }
        return {typeid(px::EReadError), "Stream read error"};
    };
    // Every fault has the same exception type here, so the message alone tells them apart. A bad
    // header size and missing bytes share one message, so a case that expects either cannot show
    // which of the two was found.
    const auto inBlock = [&](Fault f) -> std::pair<std::type_index, std::string> {
        const std::string reader = "TPxInternalDIB.LoadFromClipboardFormat: ";
        switch (f) {
            case Fault::kBitCount:
                return {invalid, reader + "Invalid biBitCount"};
            case Fault::kSize:
                return {invalid, reader + "Invalid Width or Height"};
            case Fault::kTooLarge:
                return {invalid, reader + "Image is Too Large"};
            case Fault::kMasks:
                return {invalid, reader + "Invalid Masks"};
            case Fault::kHeaderSize:
            case Fault::kMissing:
                break;
        }
        return {invalid, "TPxDIB.LoadFromClipboardFormat: Invalid Clipboard Data"};
    };

    // Two 16-bit pixels make a 4-byte row, so the two rows are 8 bytes, preceded by 12 bytes of
    // masks. The cuts in the cases below count on this layout.
    const BmpSpec zeroGreen{.width = 2,
                            .height = 2,
                            .bitCount = 16,
                            .compression = px::BI_BITFIELDS,
                            .masks = {0xF800, 0, 0x001F},
                            .pixels = Bytes(8, 0)};
    BmpSpec zeroGreenWide = zeroGreen;
    zeroGreenWide.width = 0;
    BmpSpec zeroGreenTooLarge = zeroGreen;
    // At three bytes a pixel the two rows would need about 12.9 billion bytes. The size must
    // therefore be refused from the header alone, before the zero mask is looked at and before
    // anything is allocated for it.
    zeroGreenTooLarge.width = 0x7FFFFFFF;
    zeroGreenTooLarge.pixels = Bytes(4, 0);
    // Fits once widened to 24 bits, but one 32-bit source row does not.
    const BmpSpec zeroGreenRowTooWide{.width = 600'000'000,
                                      .bitCount = 32,
                                      .compression = px::BI_BITFIELDS,
                                      .masks = {0xFF0000, 0, 0xFF},
                                      .pixels = Bytes(4, 0)};
    // Neither 0 nor 3: the masks are the first colour slots, and there are none.
    const BmpSpec noSlotMasks{.width = 2, .height = 2, .bitCount = 16, .compression = 1, .pixels = Bytes(8, 0)};
    // biClrUsed stays 0, so the reader expects all 256 entries. Cutting 4 + 400 bytes removes the
    // pixels and 100 entries, and the missing table is then reported ahead of the zero width.
    const BmpSpec table256{
        .width = 0, .bitCount = 8, .colors = std::vector<std::uint32_t>(256, 0x102030), .pixels = Bytes(4, 0)};
    // Cutting 4 + 80 bytes removes the pixels and the last 20 entries. The 280 left still cover
    // the first 256, so the zero width is the fault that gets named.
    const BmpSpec table300{.width = 0,
                           .bitCount = 8,
                           .clrUsed = 300,
                           .colors = std::vector<std::uint32_t>(300, 0x102030),
                           .pixels = Bytes(4, 0)};
    const BmpSpec twoBits{.width = 0, .bitCount = 2, .clrUsed = 4, .colors = {0, 1, 2, 3}, .pixels = Bytes(4, 0)};
    // With a valid width, the bit count and the cut table are the only faults left. The cut of 4 +
    // 8 bytes takes the pixels and two of the four entries.
    BmpSpec twoBitsWide = twoBits;
    twoBitsWide.width = 1;
    // A row of 0x7FFFFFFF one-byte pixels, padded to a multiple of four, is 0x80000000 bytes,
    // already one more than a signed 32-bit size can hold.
    const BmpSpec tooLarge8{
        .width = 0x7FFFFFFF, .height = 2, .bitCount = 8, .clrUsed = 2, .colors = {0, 0xFFFFFF}, .pixels = Bytes(4, 0)};

    // Cuts are taken from the end, so the pixels go first and then whatever precedes them. For
    // example, 8 + 6 on the zero-mask picture removes both rows and half of the 12 mask bytes. A
    // new case has to work out its cut from the sizes in its own spec.
    const struct {
        const char* name;
        BmpSpec spec;
        std::size_t cut;  // bytes taken off the end
        Fault file;
        Fault block;
    } cases[] = {
        {"header size 108, width 0",
         {.headerSize = 108, .width = 0, .pixels = Bytes(4, 0)},
         0,
         Fault::kHeaderSize,
         Fault::kHeaderSize},
        {"bit count 2, width 0", twoBits, 0, Fault::kBitCount, Fault::kSize},
        {"bit count 2, colour table cut off", twoBitsWide, 4 + 8, Fault::kBitCount, Fault::kMissing},
        {"width 0, colour table cut off", table256, 4 + 400, Fault::kMissing, Fault::kMissing},
        {"width 0, masks cut off", zeroGreenWide, 8 + 6, Fault::kMissing, Fault::kMissing},
        // Entries past the 256th are skipped, not read: their absence shows only with the pixels.
        {"width 0, entries past the 256th cut off", table300, 4 + 80, Fault::kSize, Fault::kSize},
        {"width 0, rows cut off", {.width = 0, .pixels = Bytes(4, 0)}, 4, Fault::kSize, Fault::kSize},
        {"width 0, zero mask", zeroGreenWide, 0, Fault::kSize, Fault::kSize},
        {"too large, rows cut off", tooLarge8, 4, Fault::kTooLarge, Fault::kTooLarge},
        {"too large at 24 bits, zero mask", zeroGreenTooLarge, 0, Fault::kTooLarge, Fault::kTooLarge},
        {"32-bit source row too wide, zero mask", zeroGreenRowTooWide, 0, Fault::kTooLarge, Fault::kTooLarge},
        {"zero mask, rows cut off", zeroGreen, 4, Fault::kMasks, Fault::kMasks},
        {"zero mask, no rows", zeroGreen, 8, Fault::kMasks, Fault::kMasks},
        {"no colour slots for masks, rows cut off", noSlotMasks, 4, Fault::kMasks, Fault::kMasks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = BuildBmp(c.spec);
        // The subtraction below is unsigned: a cut larger than the file would wrap round to a huge
        // size, so the test stops here instead.
        ASSERT_LT(c.cut, file.size());
        file.resize(file.size() - c.cut);
        // A packed DIB is the BMP without its 14-byte file header. Deriving it from the file after
        // the cut gives both readers the same damage.
        const Bytes packed(file.begin() + 14, file.end());

        px::TPxInternalDIB fromFile;
        const auto [fileType, fileMessage] = inFile(c.file);
        EXPECT_TRUE(Raises([&] { Load(fromFile, file); }, fileType, fileMessage)) << "file";

        px::TPxInternalDIB fromBlock;
        const px::HGLOBAL block = Block(packed);
        const auto [blockType, blockMessage] = inBlock(c.block);
        // EXPECT_TRUE lets the case go on after a mismatch, so the block is still freed below.
        EXPECT_TRUE(Raises([&] { fromBlock.LoadFromClipboardFormat(block); }, blockType, blockMessage)) << "block";
        px::GlobalFree(block);
    }
}

// Writes a block from a store filled by hand and reads it into a second store, for a top-down
// picture at four bit counts.
TEST(PackedDib, WrittenBlocksReadBackTheSame) {
    for (const int bitCount : {1, 4, 8, 24}) {
        SCOPED_TRACE(bitCount);
        px::TPxInternalDIB store;
        // Whatever the new store already holds is released before CreateDIB sets up another
        // picture in it.
        store.FreeDIB();
        // Five pixels leave padding in a row at each of these bit counts: 1, 3, 5 and 15 bytes are
        // used out of 4, 4, 8 and 16. A writer or reader that forgot the rounding to four would
        // shift the rows.
        store.CreateDIB(5, -3, bitCount, px::GetNumColors(bitCount));
        for (std::int32_t i = 0; i < store.DIBInfos.BitsSize; ++i)
            store.DIBInfos.Bits[i] = static_cast<std::uint8_t>(i * 7);
        // The entries differ in red, with blue and green fixed at 1 and 2, so an entry in the
        // wrong slot or a swapped channel shows in the comparison.
        for (int i = 0; i < px::GetNumColors(bitCount); ++i)
            store.DIBInfos.BitmapInfo.bmiColors[i] = {1, 2, static_cast<std::uint8_t>(i), 0};
        px::HGLOBAL block = 0;
        store.SaveToClipboardFormat(block);
        // The block must have exactly this size, with nothing spare at the end. At 1 bit, with two
        // colours and three rows of 4 bytes, that is 40 + 8 + 12 = 60 bytes.
        EXPECT_EQ(px::GlobalSize(block), 40u + 4u * px::GetNumColors(bitCount) + store.DIBInfos.BitsSize);
        px::TPxInternalDIB back;
        back.LoadFromClipboardFormat(block);
        px::GlobalFree(block);
        EXPECT_EQ(pxtest::BitsOf(back), pxtest::BitsOf(store));
        // The negative sign has to survive: without it the same bytes would describe a picture
        // standing on its head.
        EXPECT_EQ(back.DIBInfos.BitmapInfo.bmiHeader.biHeight, -3);
        EXPECT_EQ(std::memcmp(back.DIBInfos.BitmapInfo.bmiColors, store.DIBInfos.BitmapInfo.bmiColors,
                              4 * px::GetNumColors(bitCount)),
                  0);
    }
}

// A bit-field header on a bit count that has no masks loads without a pixel format; what is
// written of it must still read back.
TEST(PackedDib, BitFieldHeadersOfAnyBitCountReadBack) {
    for (const int bitCount : {1, 8, 24}) {
        SCOPED_TRACE(bitCount);
        // A 24-bit picture gets no colour table here; the other two get two entries, fewer than 8
        // bits would allow.
        const std::uint32_t colors = bitCount == 24 ? 0 : 2;
        // The 24 pixel bytes are enough for all three bit counts: two rows take 8 bytes at 1 and 8
        // bits, and 16 at 24 bits.
        const px::HGLOBAL block = Block(Packed({.width = 2,
                                                .height = 2,
                                                .bitCount = static_cast<std::uint16_t>(bitCount),
                                                .compression = px::BI_BITFIELDS,
                                                .clrUsed = colors,
                                                .masks = {0xF800, 0x07E0, 0x001F},
                                                .colors = std::vector(colors, 0xABCDEFu),
                                                .pixels = Bytes(24, 0x5A)}));
        px::TPxInternalDIB store;
        store.LoadFromClipboardFormat(block);
        px::GlobalFree(block);
        px::HGLOBAL written = 0;
        store.SaveToClipboardFormat(written);
        px::TPxInternalDIB back;
        back.LoadFromClipboardFormat(written);
        px::GlobalFree(written);
        // The whole record is compared, unused colour slots included, so the second load must fill
        // every field and slot just as the first did.
        EXPECT_EQ(std::memcmp(&back.DIBInfos.BitmapInfo, &store.DIBInfos.BitmapInfo, sizeof(px::TPxBitmapInfo)), 0);
        EXPECT_EQ(pxtest::BitsOf(back), pxtest::BitsOf(store));
    }
}

// Assigning one DIB to another shares the store and raises its reference count; the copy is made
// only when one of them changes its picture.
TEST(Assign, DIBsShareAStoreAndCopyOnWrite) {
    px::TPxDIB a, b;
    Load(b, BmpSpec{.width = 2, .pixels = Rows(24, {{0x102030, 0x405060}})});
    b.ConvertMode = px::pxCmHigh;
    b.MonoColor = 0x123456;
    b.HalftoneMode = px::pxHtHalftoneBW;
    int changes = 0;
    // Counts notifications from a alone. Taking over another DIB's store must not raise one, and
    // neither must the assignment of nullptr further down.
    a.OnChange = [&](px::TObject*) { ++changes; };
    a.Assign(&b);
    EXPECT_EQ(a.InternalDIB, b.InternalDIB);
    EXPECT_EQ(b.InternalDIB->RefCount, 2);
    EXPECT_EQ(a.ConvertMode, px::pxCmHigh);
    EXPECT_EQ(a.MonoColor, 0x123456u);
    EXPECT_EQ(a.HalftoneMode, px::pxHtHalftoneBW);
    EXPECT_EQ(changes, 0);
    // Assigning a DIB to itself must leave the count at 2; a release without a matching new
    // reference would show here as 1.
    a.Assign(&a);
    EXPECT_EQ(b.InternalDIB->RefCount, 2);

    // The store is shared at this point, so a has to move to one of its own before converting. b
    // keeps its 24-bit picture and is left as the only holder, with a count of 1.
    a.SetPixelFormat(px::pxPf1Bit);
    EXPECT_EQ(b.GetPixelFormat(), px::pxPf24Bit);
    EXPECT_EQ(b.InternalDIB->RefCount, 1);

    // nullptr does not leave a without a picture: it gets a small 8-bit one with two colours, so
    // its width and bit count can still be asked for.
    a.Assign(nullptr);
    EXPECT_EQ(a.GetWidth(), 1);
    EXPECT_EQ(a.GetBitCount(), 8);
    EXPECT_EQ(a.InternalDIB->DIBInfos.BitmapInfo.bmiHeader.biClrUsed, 2u);
    EXPECT_EQ(changes, 1) << "only the pixel-format change notified";

    // A TPicture is neither a DIB, a bitmap nor the clipboard, and the assignment ends in a
    // conversion error that names both classes.
    px::TPicture picture;
    EXPECT_TRUE(Raises<px::EConvertError>([&] { a.Assign(&picture); }, "Cannot assign a TPicture to a TPxDIB"));
}

TEST(Assign, ToAndFromBitmaps) {
    // An RLE8 DIB: the bitmap gets the decoded picture and the DIB's colours.
    px::TPxDIB rle;
    // The height is positive, so the stream starts with the bottom row. The pair 4, 1 is four red
    // pixels and 0, 0 ends the row; 2, 2 and 2, 0 are two green and two black pixels above it, and
    // 0, 1 ends the picture.
    Load(rle, BmpSpec{.width = 4,
                      .height = 2,
                      .bitCount = 8,
                      .compression = px::BI_RLE8,
                      .clrUsed = 3,
                      .colors = {0x000000, 0xFF0000, 0x00FF00},
                      .pixels = {4, 1, 0, 0, 2, 2, 2, 0, 0, 0, 0, 1}});
    // Set so that the checks below can tell whether assigning to the bitmap applies the halftone
    // palette or changes the mode of the source.
    rle.HalftoneMode = px::pxHtHalftone;
    px::TBitmap bitmap;
    bitmap.Assign(&rle);
    EXPECT_EQ(bitmap.GetWidth(), 4);
    EXPECT_EQ(bitmap.GetHeight(), 2);
    EXPECT_EQ(bitmap.GetPixelFormat(), px::TPixelFormat::pf8bit);
    EXPECT_EQ(rle.HalftoneMode, px::pxHtHalftone);
    // There is room for 256 entries, so the count returned is the palette's own size: 3, as in the
    // DIB's table.
    std::vector<px::PALETTEENTRY> entries(256);
    EXPECT_EQ(px::GetPaletteEntries(bitmap.GetPalette(), 0, 256, entries.data()), 3u) << "not the halftone palette";
    // Canvas colours are 0x00BBGGRR while the spec is written as 0xRRGGBB, so the red entry
    // 0xFF0000 is read back as 0x0000FF. Here y counts from the top.
    EXPECT_EQ(bitmap.Canvas().GetPixel(0, 1), 0x0000FFu);  // bottom row: red
    EXPECT_EQ(bitmap.Canvas().GetPixel(0, 0), 0x00FF00u);  // top row: green
    EXPECT_EQ(bitmap.Canvas().GetPixel(3, 0), 0x000000u);

    // Back into a DIB: 8 bits with the same colours and pixels.
    px::TPxDIB back;
    int changes = 0;
    // Unlike an assignment between DIBs, one from a bitmap does notify, and exactly once.
    back.OnChange = [&](px::TObject*) { ++changes; };
    back.Assign(&bitmap);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(back.GetPixelFormat(), px::pxPf8Bit);
    EXPECT_EQ(back.GetHeight(), 2);
    EXPECT_EQ(back.InternalDIB->DIBInfos.BitmapInfo.bmiHeader.biHeight, 2);
    // At 8 bits GetPixels returns the colour index, so both pictures are brought to 24 bits to
    // compare actual colours. Halftoning is switched off on the source first, so that the mode set
    // above plays no part.
    back.SetPixelFormat(px::pxPf24Bit);
    rle.HalftoneMode = px::pxHtNoHalftone;
    rle.SetPixelFormat(px::pxPf24Bit);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(back.GetPixels(x, y), rle.GetPixels(x, y)) << x << "," << y;

    // A device bitmap (32 bits) becomes a 24-bit DIB; an empty one fails as a DIB of no size.
    px::TBitmap device;
    device.SetWidth(3);
    device.SetHeight(2);
    // The last column and row, with three different channel bytes, so a mirrored row, a flipped
    // picture or swapped red and blue would all show.
    device.Canvas().SetPixel(2, 1, 0x00336699);
    px::TPxDIB fromDevice;
    fromDevice.Assign(&device);
    EXPECT_EQ(fromDevice.GetBitCount(), 24);
    EXPECT_EQ(fromDevice.GetPixels(2, 1), 0x00336699u);
    px::TBitmap empty;
    EXPECT_TRUE(Raises<px::EPxDIBInvalidDIBPara>([&] { fromDevice.Assign(&empty); },
                                                 "TPxInternalDIB.CreateDIB: Invalid Parameters"));
    // The failed assignment leaves the earlier 24-bit picture in place.
    EXPECT_EQ(fromDevice.GetBitCount(), 24);
}

TEST(Assign, ThroughTheClipboard) {
    px::TPxDIB source;
    Load(source, BmpSpec{.width = 2,
                         .height = 2,
                         .bitCount = 8,
                         .clrUsed = 2,
                         .colors = {0x112233, 0x445566},
                         .pixels = Rows(8, {{0, 1}, {1, 1}})});
    std::uint16_t format = 0;
    std::uintptr_t data = 0;
    // Starts at a value other than 0, so the check below proves that saving sets the palette
    // handle and does not merely leave it alone.
    px::HPALETTE palette = 123;
    source.SaveToClipboardFormat(format, data, palette);
    EXPECT_EQ(format, px::CF_DIB);
    EXPECT_EQ(palette, 0u);
    // The block returned in data belongs to the caller.
    px::GlobalFree(data);

    px::Clipboard().Assign(&source);
    px::TPxDIB pasted;
    pasted.Assign(&px::Clipboard());
    EXPECT_EQ(pasted.GetWidth(), 2);
    // At 8 bits this is the index, not the colour; the next check follows index 1 to its table
    // entry, whose red is 0x44.
    EXPECT_EQ(pasted.GetPixels(1, 0), 1u);
    EXPECT_EQ(pasted.InternalDIB->DIBInfos.BitmapInfo.bmiColors[1].rgbRed, 0x44);

    px::TPxDIB unchanged;
    // The format alone must cause the refusal: data was freed above, so the handle must not be
    // touched before the format is checked.
    EXPECT_TRUE(Raises<px::EInvalidGraphic>([&] { unchanged.LoadFromClipboardFormat(2, data, 0); },
                                            "TPxDIB.LoadFromClipboardFormat: Invalid Clipboard Format or No Data"));
    // Clear works on an opened clipboard, hence the Open and Close around it. Afterwards there is
    // no DIB to paste, which gives the same error as a wrong format.
    px::Clipboard().Open();
    px::Clipboard().Clear();
    px::Clipboard().Close();
    EXPECT_TRUE(Raises<px::EInvalidGraphic>([&] { unchanged.Assign(&px::Clipboard()); },
                                            "TPxDIB.LoadFromClipboardFormat: Invalid Clipboard Format or No Data"));
    EXPECT_EQ(unchanged.GetWidth(), 1);
}

// Start-ups are counted: the first registers the file format and the clipboard format, and the
// last shut-down withdraws them. The test ends by loading a file through that registration.
TEST(Registration, RegistersDibFilesAndClipboardData) {
    const auto registered = [] {
        for (const px::TFileFormat& f : px::TPicture::FileFormats())
            if (f.extension == "dib" && f.description == "Device Independent Bitmap" && f.graphicClass.name == "TPxDIB")
                return true;
        return false;
    };
    // The loops below depend on this count. At 0 the shut-down loop would do nothing, so the test
    // stops here.
    ASSERT_GT(px::PxDIBStartUps(), 0) << "started by being linked";
    EXPECT_TRUE(registered());
    EXPECT_TRUE(px::TPicture::SupportsClipboardFormat(px::CF_DIB));

    px::PxDIBStartUp();   // a second start-up registers nothing again
    px::PxDIBShutDown();  // and the first shut-down withdraws nothing
    EXPECT_TRUE(registered());

    // The last shut-down withdraws; the next start-up registers again.
    const int startUps = px::PxDIBStartUps();
    // The pair of calls above cancels out, so this many shut-downs bring the count from its
    // present value to 0.
    for (int i = 0; i < startUps; ++i) px::PxDIBShutDown();
    EXPECT_FALSE(registered());
    EXPECT_FALSE(px::TPicture::SupportsClipboardFormat(px::CF_DIB));
    // Restores the count as it was found, so that tests run later in the same process still find
    // the format registered.
    for (int i = 0; i < startUps; ++i) px::PxDIBStartUp();
    EXPECT_TRUE(registered());

    pxtest::TempDir dir;
    // The extension is in capitals while the registered one is "dib", so the lookup has to ignore
    // case.
    pxtest::WriteFileBytes(dir / "a.DIB", BuildBmp({.width = 3, .pixels = Rows(24, {{1, 2, 3}})}));
    px::TPicture picture;
    picture.LoadFromFile(dir / "a.DIB");
    auto* dib = dynamic_cast<px::TPxDIB*>(picture.Graphic());
    // Stops the test if the picture chose another class, since the pointer is used on the next
    // line.
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->GetWidth(), 3);
}

}  // namespace
