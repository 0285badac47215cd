/*
 * Checks the functions that read and write DIB headers, palette indices, row sizes and colour
 * masks, using bytes built in memory. Most tests walk a table of cases: a BmpSpec goes through
 * BuildBmp or Packed, the bytes go to the decoder, and the result is compared with the spec or
 * with sizes worked out by hand. ExpectFieldsOf is shared by the two header tests, since both end
 * with a header in the 40-byte form. The remaining tests need no file and pass plain numbers or a
 * two-byte row. No state is carried from one case to the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pixdrop/format/BmpHeaders.h"
#include "pixdrop/format/DibLayout.h"
#include "support/BmpBuilder.h"

namespace px {
namespace {

using pxtest::BmpSpec;
using pxtest::BuildBmp;
using pxtest::Bytes;

// A header in the 40-byte form says what the file was built with.
void ExpectFieldsOf(const BmpSpec& spec, const BITMAPINFOHEADER& h) {
    // Compared with the constant and not with the spec's own header size: a core or 108-byte
    // header is also handed over in the 40-byte form, and then says 40 here.
    EXPECT_EQ(h.biSize, kInfoHeaderBytes);
    EXPECT_EQ(h.biWidth, spec.width);
    EXPECT_EQ(h.biHeight, spec.height);
    EXPECT_EQ(h.biPlanes, spec.planes);
    EXPECT_EQ(h.biBitCount, spec.bitCount);
    EXPECT_EQ(h.biCompression, spec.compression);
    EXPECT_EQ(h.biSizeImage, spec.sizeImage);
    EXPECT_EQ(h.biClrUsed, spec.clrUsed);
}

// The headers of files the builder lays out byte by byte: every field where it lies, the pixels
// where the sizes say, and the same bytes written back.
TEST(DibLayout, HeadersAreReadAndWrittenWhereTheFileHasThem) {
    struct Case {
        const char* name;
        BmpSpec spec;
    };
    // The pixel sizes follow from rows padded to four bytes: 3 pixels of 24 bits take 9 bytes,
    // padded to 12, and two rows make 24. 300 pixels of 1 bit take 38, padded to 40, and two rows
    // make 80. The width of 70000 does not fit in 16 bits, so a width read as a word would show;
    // its four pixel bytes are far from a full row, which these header checks never look at.
    const Case cases[] = {
        {"24 bits, top-down", {.width = 3, .height = -2, .sizeImage = 24, .pixels = Bytes(24, 1)}},
        {"8 bits, three colours",
         {.width = 2, .bitCount = 8, .clrUsed = 3, .colors = {1, 2, 3}, .pixels = {1, 0, 0, 0}}},
        {"4 bits, no colours in use means all",
         {.width = 9, .bitCount = 4, .colors = std::vector<std::uint32_t>(16), .pixels = Bytes(8)}},
        {"16 bits, bit fields",
         {.width = 1,
          .bitCount = 16,
          .compression = BI_BITFIELDS,
          .masks = {0xF800, 0x07E0, 0x1F},
          .pixels = Bytes(4)}},
        {"24 bits, a table of two", {.width = 70000, .height = 1, .clrUsed = 2, .colors = {1, 2}, .pixels = Bytes(4)}},
        {"core, 1 bit",
         {.headerSize = 12, .width = 300, .height = 2, .bitCount = 1, .colors = {0, 0xFFFFFF}, .pixels = Bytes(80)}},
        {"core, 24 bits", {.headerSize = 12, .width = 1, .height = 1, .pixels = Bytes(4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = BuildBmp(c.spec);
        // The fixed-size first<>() and subspan() calls below have undefined behaviour on a shorter
        // buffer, so the test stops here if the builder gave too little.
        ASSERT_GE(file.size(), kFileHeaderBytes + c.spec.headerSize);
        const FileHeader f = DecodeFileHeader(std::span(file).first<kFileHeaderBytes>());
        EXPECT_EQ(f.bfType, kBmpSignature);
        EXPECT_EQ(f.bfSize, file.size());
        const auto header = std::span(file).subspan(kFileHeaderBytes);
        if (c.spec.headerSize == kCoreHeaderBytes) {
            const CoreHeader h = DecodeCoreHeader(header.first<kCoreHeaderBytes>());
            EXPECT_EQ(h.bcSize, kCoreHeaderBytes);
            EXPECT_EQ(h.bcWidth, c.spec.width);
            EXPECT_EQ(h.bcHeight, c.spec.height);
            EXPECT_EQ(h.bcPlanes, c.spec.planes);
            EXPECT_EQ(h.bcBitCount, c.spec.bitCount);
            // A core header has no colour count, so the depth alone gives the table's size and
            // with it the start of the pixels.
            EXPECT_EQ(f.bfOffBits, kFileHeaderBytes + CoreInfoBytes(h.bcBitCount));
            // Only the 40-byte header is written back below.
            continue;
        }
        const BITMAPINFOHEADER h = DecodeInfoHeader(header.first<kInfoHeaderBytes>());
        ExpectFieldsOf(c.spec, h);
        // With three colours the header and its table take 40 + 3 * 4 = 52 bytes, and the 14 of
        // the file header put the pixels at 66.
        EXPECT_EQ(f.bfOffBits, kFileHeaderBytes + PackedInfoBytes(kInfoHeaderBytes, h));

        // A copy made before encoding, because the spans view the file's own bytes and the
        // encoders write into them.
        const Bytes original = file;
        EncodeFileHeader(f, std::span(file).first<kFileHeaderBytes>());
        EncodeInfoHeader(h, header.first<kInfoHeaderBytes>());
        EXPECT_EQ(file, original);
    }
}

// One decoder for every header the readers meet: the kind from the size, the fields in the 40-byte
// form, and nothing where the size is unknown or the header is not all there.
TEST(DibLayout, TheHeaderDecoderTellsTheKindBySizeAndGivesTheFortyByteForm) {
    struct Case {
        const char* name;
        BmpSpec spec;
        HeaderKind kind;
        std::size_t cut = 0;  // bytes taken off the end of the packed DIB
    };
    // Shared by the sized cases, so that only the header's size differs between them. The negative
    // height shows that the sign survives decoding.
    const BmpSpec rle{.width = 5, .height = -3, .bitCount = 8, .compression = BI_RLE8, .clrUsed = 7, .sizeImage = 9};
    const auto sized = [&](std::uint32_t size) {
        BmpSpec spec = rle;
        spec.headerSize = size;
        return spec;
    };
    // The cuts leave headers short in different ways. Taking 60 from 108 leaves 48 bytes, enough
    // for the fields of the 40-byte form but not for the header its size announces, and it is
    // still refused. Taking 37 from 40 leaves three bytes, not even the whole size field.
    const Case cases[] = {
        {"core", {.headerSize = 12, .width = 300, .height = 2, .bitCount = 4, .planes = 3}, HeaderKind::kCore},
        {"40 bytes", rle, HeaderKind::kInfo},
        {"52 bytes", sized(52), HeaderKind::kLater},
        {"56 bytes", sized(56), HeaderKind::kLater},
        {"108 bytes", sized(108), HeaderKind::kLater},
        {"124 bytes", sized(124), HeaderKind::kLater},
        {"64 bytes, of no kind read", sized(64), HeaderKind::kUnknown},
        {"16 bytes", sized(16), HeaderKind::kUnknown},
        {"core cut short", {.headerSize = 12}, HeaderKind::kUnknown, 1},
        {"40 bytes cut short", rle, HeaderKind::kUnknown, 1},
        {"108 bytes cut short", sized(108), HeaderKind::kUnknown, 60},
        {"size cut short", rle, HeaderKind::kUnknown, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed = pxtest::Packed(c.spec);
        packed.resize(packed.size() - c.cut);
        const std::optional<DibHeader> header = DecodeHeader(packed);
        // In the cut cases this kind stands for a refusal. Their size field still names a known
        // kind, so the comparison with HeaderKindOf below would not hold for them.
        if (c.kind == HeaderKind::kUnknown) {
            EXPECT_FALSE(header);
            continue;
        }
        ASSERT_TRUE(header);
        EXPECT_EQ(header->kind, c.kind);
        EXPECT_EQ(HeaderKindOf(c.spec.headerSize), c.kind);
        EXPECT_EQ(header->size, c.spec.headerSize);
        const BITMAPINFOHEADER& h = header->info;
        ExpectFieldsOf(c.spec, h);
        // The core case has 4 bits and no colour count, which means the full 2^4 = 16 entries; the
        // others take the 7 of their header.
        EXPECT_EQ(TableEntries(h), c.kind == HeaderKind::kCore ? 16u : 7u);
    }
}

// Pixels fill a byte from its most significant bit; setting one keeps the others of its byte.
TEST(DibLayout, IndicesOfEachDepth) {
    // In bits 1010 0101 0011 1100, which the cases cut into ones, fours and eights.
    const Bytes row = {0xA5, 0x3C};
    const struct Case {
        int bits;
        std::vector<std::uint32_t> indices;
    } cases[] = {
        {1, {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0}},
        {4, {0xA, 0x5, 0x3, 0xC}},
        {8, {0xA5, 0x3C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // The depth is a template argument of GetIndex and PutIndex, so WithDepth turns the
        // run-time number into a constant. The last function runs when the list lacks that depth.
        WithDepth(
            DepthList<8, 4, 1>{}, c.bits,
            [&](auto depth) {
                for (std::size_t x = 0; x < c.indices.size(); ++x) {
                    EXPECT_EQ(GetIndex<depth>(row.data(), x), c.indices[x]) << x;
                    Bytes changed = row;
                    // The complement flips each bit of the pixel and also sets all bits above the
                    // depth. For index 0xA at 4 bits it is 0xFFFFFFF5, of which only 5 may be
                    // stored; the rest must not spill into the neighbours.
                    PutIndex<depth>(changed.data(), x, ~c.indices[x]);
                    const std::uint32_t put = ~c.indices[x] & (PaletteSize(depth) - 1);
                    for (std::size_t other = 0; other < c.indices.size(); ++other)
                        EXPECT_EQ(GetIndex<depth>(changed.data(), other), other == x ? put : c.indices[other])
                            << x << " " << other;
                }
            },
            [] { FAIL() << "not a palette depth"; });
    }
}

TEST(DibLayout, WhatABitCountImplies) {
    const struct Case {
        int bits;
        bool palette, stored, file;
        std::uint32_t colors;
        // 33 pixels fill no whole number of four-byte units at these depths, so the padding shows:
        // 1 bit gives 33 bits, 5 bytes, padded to 8; 24 bits gives 99 bytes, padded to 100. Row
        // sizes are defined for 2 and 48 bits too, though files of those depths are not accepted.
        std::int64_t rowBytesOf33;
    } cases[] = {
        {0, false, false, false, 0, 0},  {1, true, true, true, 2, 8},      {2, false, false, false, 0, 12},
        {4, true, true, true, 16, 20},   {8, true, true, true, 256, 36},   {16, false, false, true, 0, 68},
        {24, false, true, true, 0, 100}, {32, false, false, true, 0, 132}, {48, false, false, false, 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(IsPaletteBitCount(c.bits), c.palette);
        EXPECT_EQ(IsStoredBitCount(c.bits), c.stored);
        EXPECT_EQ(IsFileBitCount(c.bits), c.file);
        // Depths a file may have but that are not stored as they are: 16 and 32 in this table.
        EXPECT_EQ(IsWidenedBitCount(c.bits), c.file && !c.stored);
        EXPECT_EQ(PaletteSize(c.bits), c.colors);
        EXPECT_EQ(RowBytes(33, c.bits), c.rowBytesOf33);
        // Both functions must return the same type; -1 is no depth, so it marks that none was
        // chosen.
        const int chosen = WithDepth(
            kFileDepths, c.bits, [](auto depth) { return depth(); }, [] { return -1; });
        EXPECT_EQ(chosen, c.file ? c.bits : -1);
    }
}

// Masks follow a 40-byte bit-field header and nothing else; the later headers hold theirs inside.
// The library's readers and the description of a stored file count them alike, so both put the
// colour table and the pixels in the same place.
TEST(DibLayout, MasksFollowOnlyAFortyByteBitFieldHeader) {
    constexpr std::uint32_t kAlphaBitFields = 6;
    const struct Case {
        std::uint32_t size;
        std::uint32_t compression;
        std::uint32_t maskBytes;
    } cases[] = {
        {40, BI_RGB, 0},       {40, BI_BITFIELDS, 12}, {40, kAlphaBitFields, 0},  {40, BI_RLE8, 0},
        {12, BI_BITFIELDS, 0}, {52, BI_BITFIELDS, 0},  {108, kAlphaBitFields, 0}, {124, BI_BITFIELDS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, compression " << c.compression);
        EXPECT_EQ(MaskBytesAfter(c.size, c.compression), c.maskBytes);
        // The file built below has a table of three colours, a count that a core header has no
        // field for.
        if (c.size == kCoreHeaderBytes) continue;

        // Three colour entries and one 16-bit pixel.
        const Bytes file = BuildBmp({.headerSize = c.size,
                                     .bitCount = 16,
                                     .compression = c.compression,
                                     .clrUsed = 3,
                                     .masks = std::vector<std::uint32_t>(c.maskBytes / 4, 0xFF),
                                     .colors = {0x7C00, 0x03E0, 0x001F},
                                     .pixels = {0xFF, 0x7F, 0, 0}});
        const StoredLayout layout = ReadLayout(file, static_cast<std::int64_t>(file.size()));
        ASSERT_TRUE(layout.header);
        // For the 40-byte header with bit fields this is 14 + 40 + 12 + 12 = 78; for 108 bytes,
        // with no masks after it, 14 + 108 + 0 + 12 = 134.
        const std::int64_t tableEnd = kFileHeaderBytes + c.size + c.maskBytes + 3 * kQuadBytes;
        EXPECT_EQ(layout.header->tableEnd, tableEnd);
        EXPECT_EQ(layout.PixelStart(), tableEnd);
        if (c.size == kInfoHeaderBytes) {
            EXPECT_EQ(layout.header->maskCount, static_cast<int>(c.maskBytes / 4));
        }
    }
}

// A channel keeps its highest bits at the top of the byte, whatever the mask's width and place.
TEST(DibLayout, MaskChannels) {
    // Channels are shifted, not stretched: five full bits give 11111000, which is 248 and not 255,
    // and the lowest of five gives 00001000, which is 8. The mask 0x0A00 has a gap, yet its
    // highest bit still lands at 0x80. An empty mask gives 0 for any pixel.
    const struct Case {
        std::uint32_t mask;
        std::uint32_t pixel;
        std::uint8_t expected;
    } cases[] = {
        {0x7C00, 0xFFFF, 248},        {0x03E0, 0x0020, 8},    {0x001F, 0x0010, 0x80},
        {0xF800, 0x8000, 0x80},       {0x07E0, 0x07E0, 0xFC}, {0xFF000000, 0x12345678, 0x12},
        {0x00FF00, 0x12345678, 0x56}, {0x0A00, 0x0800, 0x80}, {0, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskChannel::Of(c.mask).Extract(c.pixel), c.expected) << std::hex << c.mask << " " << c.pixel;
}

}  // namespace
}  // namespace px
