/*
 * Feeds RLE8 and RLE4 code streams to the decoders and compares the unpacked bytes, or the exact
 * error text, with what is expected. RleSpec wraps a stream in a BMP description, Load puts it in
 * a store, and Check runs first the checking pass and then the decoder on that same store. Decode
 * copies the result out before releasing its section. Open sections are counted around the
 * conversions, so a buffer left behind by a success or a refusal fails the test.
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

using Routine = void (*)(const px::TPxDIBInfos&, px::TPxDIBInfos&);
using CheckRoutine = void (*)(const px::TPxDIBInfos&);

// Ties a decoder to its checking pass and to the header values that select it, so one table can
// mix both formats.
struct Codec {
    Routine routine;
    CheckRoutine check;  // the pass that refuses bad codes before the result is made
    std::uint16_t bitCount;
    std::uint32_t compression;
    // Starts the expected error text of both passes: the checking pass too must report
    // "Convert8BitRLETo8BitRGB: Bad RLE Data 1", not its own function name.
    std::string name;
};

const Codec kRle8{px::Convert8BitRLETo8BitRGB, px::Check8BitRLETo8BitRGB, 8, px::BI_RLE8, "Convert8BitRLETo8BitRGB"};
const Codec kRle4{px::Convert4BitRLETo4BitRGB, px::Check4BitRLETo4BitRGB, 4, px::BI_RLE4, "Convert4BitRLETo4BitRGB"};

BmpSpec RleSpec(const Codec& codec, std::int32_t width, std::int32_t height, Bytes codes) {
    // Members of a braced list are evaluated in order, so sizeImage reads codes.size() before
    // std::move hands the bytes to pixels. Three colours are declared, yet streams below use
    // indices such as 9, so indices must pass through without a palette check.
    return {.width = width,
            .height = height,
            .bitCount = codec.bitCount,
            .compression = codec.compression,
            .clrUsed = 3,
            .sizeImage = static_cast<std::uint32_t>(codes.size()),
            .colors = {0x102030, 0x405060, 0x708090},
            .pixels = std::move(codes)};
}

struct Decoded {
    px::TPxDIBInfos infos;  // its buffer is gone: header and colours only
    Bytes bits;
};

Decoded Decode(const Codec& codec, const px::TPxInternalDIB& store) {
    px::TPxDIBInfos dest{};
    codec.routine(store.DIBInfos, dest);
    // The copy must come before the release: dest.Bits points into the section, and d.infos.Bits
    // keeps that stale address afterwards, so callers compare d.bits.
    Decoded d{dest, Bytes(dest.Bits, dest.Bits + dest.BitsSize)};
    px::ReleaseFileMap(dest.FileMap, dest.Bits);
    return d;
}

// One stream with its outcome. A refused stream leaves expected empty, since Check does not look
// at it then.
struct Case {
    const char* name;
    Codec codec;
    std::int32_t width;
    std::int32_t height;
    Bytes codes;
    Bytes expected;   // rows in storage order
    // Numbers 1 to 4 belong to RLE8 and 5 to 8 to RLE4, in the same order: end of line, delta,
    // absolute run, encoded run. A delta out of bounds is thus 2 or 6.
    int badCase = 0;  // the "Bad RLE Data" number; 0 when the stream is accepted
};

void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    px::TPxInternalDIB store;
    Load(store, RleSpec(c.codec, c.width, c.height, c.codes));
    // Counted after Load, so whatever the store itself holds is part of the baseline and just the
    // conversion's own sections can change it.
    const std::size_t sections = px::OpenSectionCount();
    if (c.badCase == 0) {
        EXPECT_NO_THROW(c.codec.check(store.DIBInfos));
        EXPECT_EQ(Decode(c.codec, store).bits, c.expected);
    } else {
        const std::string message = c.codec.name + ": Bad RLE Data " + std::to_string(c.badCase);
        EXPECT_TRUE(Raises<px::EPxDIBInvalidDIB>([&] { c.codec.check(store.DIBInfos); }, message));
        // dest is not released here: a refusal must leave no section open, which the count below
        // verifies.
        px::TPxDIBInfos dest{};
        EXPECT_TRUE(Raises<px::EPxDIBInvalidDIB>([&] { c.codec.routine(store.DIBInfos, dest); }, message));
    }
    EXPECT_EQ(px::OpenSectionCount(), sections);
}

// RLE8 4 x 2 and RLE4 3 x 2 share a row bound of 4 pixels and a 4-byte stride.
TEST(RleDecode, BadDataAndTheBoundaryStillAccepted) {
    const Bytes zeros(8, 0);
    // x may reach the row bound and y the height, but no pixel may be written there. With height
    // 2, the delta 0, 2, 0, 2 moves y to 2 and is accepted before an end of bitmap, while the same
    // delta before a run of one pixel raises 4. The RLE4 bound is the width rounded up to even,
    // here 3 to 4, so the padding nibble may be written.
    const std::vector<Case> cases = {
        {"8: end of line after the last row", kRle8, 4, 2, {4, 1, 0, 0, 4, 2, 0, 0, 0, 1}, {1, 1, 1, 1, 2, 2, 2, 2}},
        {"8: end of line past the last row", kRle8, 4, 2, {4, 1, 0, 0, 4, 2, 0, 0, 0, 0}, {}, 1},
        {"8: delta to the row bound", kRle8, 4, 2, {1, 9, 0, 2, 3, 0, 0, 0, 1, 8, 0, 1}, {9, 0, 0, 0, 8, 0, 0, 0}},
        {"8: delta past the row bound", kRle8, 4, 2, {1, 9, 0, 2, 4, 0}, {}, 2},
        {"8: delta to just below the last row", kRle8, 4, 2, {0, 2, 0, 2, 0, 1}, zeros},
        {"8: delta further down", kRle8, 4, 2, {0, 2, 0, 3}, {}, 2},
        {"8: absolute run to the row bound", kRle8, 4, 2, {1, 9, 0, 3, 1, 2, 3, 0, 0, 1}, {9, 1, 2, 3, 0, 0, 0, 0}},
        {"8: absolute run past the row bound", kRle8, 4, 2, {2, 9, 0, 3, 1, 2, 3, 0}, {}, 3},
        {"8: absolute run on the last row",
         kRle8,
         4,
         2,
         {0, 2, 0, 1, 0, 3, 1, 2, 3, 0, 0, 1},
         {0, 0, 0, 0, 1, 2, 3, 0}},
        {"8: absolute run below the last row", kRle8, 4, 2, {0, 2, 0, 2, 0, 3, 1, 2, 3, 0}, {}, 3},
        {"8: encoded run to the row bound", kRle8, 4, 2, {1, 9, 3, 8, 0, 1}, {9, 8, 8, 8, 0, 0, 0, 0}},
        {"8: encoded run past the row bound", kRle8, 4, 2, {1, 9, 4, 8}, {}, 4},
        {"8: encoded run on the last row", kRle8, 4, 2, {0, 2, 0, 1, 4, 7, 0, 1}, {0, 0, 0, 0, 7, 7, 7, 7}},
        {"8: encoded run below the last row", kRle8, 4, 2, {0, 2, 0, 2, 1, 7}, {}, 4},

        {"4: end of line after the last row",
         kRle4,
         3,
         2,
         {4, 0x12, 0, 0, 3, 0x34, 0, 0, 0, 1},
         {0x12, 0x12, 0, 0, 0x34, 0x30, 0, 0}},
        {"4: end of line past the last row", kRle4, 3, 2, {0, 0, 0, 0, 0, 0}, {}, 5},
        {"4: delta to the row bound",
         kRle4,
         3,
         2,
         {1, 0x90, 0, 2, 3, 0, 0, 0, 1, 0x80, 0, 1},
         {0x90, 0, 0, 0, 0x80, 0, 0, 0}},
        {"4: delta past the row bound", kRle4, 3, 2, {1, 0x90, 0, 2, 4, 0}, {}, 6},
        {"4: delta to just below the last row", kRle4, 3, 2, {0, 2, 0, 2, 0, 1}, zeros},
        {"4: delta further down", kRle4, 3, 2, {0, 2, 0, 3}, {}, 6},
        {"4: absolute run to the row bound",
         kRle4,
         3,
         2,
         {1, 0x90, 0, 3, 0x12, 0x30, 0, 1},
         {0x91, 0x23, 0, 0, 0, 0, 0, 0}},
        {"4: absolute run past the row bound", kRle4, 3, 2, {2, 0x99, 0, 3, 0x12, 0x30}, {}, 7},
        {"4: absolute run on the last row",
         kRle4,
         3,
         2,
         {0, 2, 0, 1, 0, 3, 0x12, 0x30, 0, 1},
         {0, 0, 0, 0, 0x12, 0x30, 0, 0}},
        {"4: absolute run below the last row", kRle4, 3, 2, {0, 2, 0, 2, 0, 3, 0x12, 0x30}, {}, 7},
        {"4: encoded run to the row bound", kRle4, 3, 2, {1, 0x90, 3, 0x87, 0, 1}, {0x98, 0x78, 0, 0, 0, 0, 0, 0}},
        {"4: encoded run past the row bound", kRle4, 3, 2, {1, 0x90, 4, 0x87}, {}, 8},
        {"4: encoded run on the last row", kRle4, 3, 2, {0, 2, 0, 1, 4, 0x56, 0, 1}, {0, 0, 0, 0, 0x56, 0x56, 0, 0}},
        {"4: encoded run below the last row", kRle4, 3, 2, {0, 2, 0, 2, 1, 0x50}, {}, 8},
    };
    for (const Case& c : cases) Check(c);
}

// Running out of codes ends the image without an error, and pixels not reached stay 0. An absolute
// run cut short writes nothing, even if just its padding byte is missing: 0, 3, 1, 2 leaves the
// second row blank.
TEST(RleDecode, StreamsThatEndEarlyAndAbsoluteRunLengths) {
    const Bytes firstRowOnly = {5, 5, 5, 0, 0, 0, 0, 0};
    const std::vector<Case> cases = {
        {"8: end of bitmap first", kRle8, 3, 2, {0, 1, 3, 5}, Bytes(8, 0)},
        {"8: end of bitmap after one row", kRle8, 3, 2, {3, 5, 0, 1, 3, 6}, firstRowOnly},
        {"8: no end of bitmap", kRle8, 3, 2, {3, 5}, firstRowOnly},
        {"8: one byte left over", kRle8, 3, 2, {3, 5, 0}, firstRowOnly},
        {"8: delta without dx and dy", kRle8, 3, 2, {3, 5, 0, 2}, firstRowOnly},
        {"8: delta without dy", kRle8, 3, 2, {3, 5, 0, 2, 1}, firstRowOnly},
        {"8: absolute run without all its data", kRle8, 3, 2, {3, 5, 0, 0, 0, 3, 1, 2}, firstRowOnly},
        {"8: absolute run without its padding byte", kRle8, 3, 2, {3, 5, 0, 0, 0, 3, 1, 2, 3}, firstRowOnly},
        {"4: absolute run without all its data", kRle4, 3, 2, {2, 0x12, 0, 0, 0, 3, 0x34}, {0x12, 0, 0, 0, 0, 0, 0, 0}},
        // The two code bytes already put these out of bounds, whatever follows.
        {"8: absolute run past the row bound, cut off", kRle8, 2, 1, {0, 5, 1}, {}, 3},
        {"4: absolute run past the row bound, cut off", kRle4, 2, 1, {0, 9, 0x12}, {}, 7},
        {"8: absolute run below the last row, cut off", kRle8, 2, 1, {0, 0, 0, 3, 1}, {}, 3},
        // A wrong data length throws the following code off.
        {"8: absolute run of 3 takes 4 bytes", kRle8, 4, 1, {0, 3, 1, 2, 3, 0xEE, 1, 5, 0, 1}, {1, 2, 3, 5}},
        {"8: absolute run of 4 takes 4 bytes", kRle8, 6, 1, {0, 4, 1, 2, 3, 4, 2, 7, 0, 1}, {1, 2, 3, 4, 7, 7, 0, 0}},
        {"4: absolute run of 3 takes 2 bytes", kRle4, 4, 1, {0, 3, 0x12, 0x3E, 1, 0x50, 0, 1}, {0x12, 0x35, 0, 0}},
        {"4: absolute run of 5 takes 4 bytes",
         kRle4,
         6,
         1,
         {0, 5, 0x12, 0x34, 0x5E, 0xEE, 1, 0x60, 0, 1},
         {0x12, 0x34, 0x56, 0}},
        {"4: runs fill the padding nibble", kRle4, 5, 1, {2, 0x12, 2, 0x34, 2, 0x56, 0, 1}, {0x12, 0x34, 0x56, 0}},
        {"4: delta to an odd x", kRle4, 4, 1, {0, 2, 1, 0, 2, 0x78, 0, 1}, {0x07, 0x80, 0, 0}},
    };
    for (const Case& c : cases) Check(c);
}

// Runs and literals of every length at both nibble phases, against one nibble at a time.
TEST(RleDecode, Rle4RunsAndLiteralsAtEitherNibbleAgreeWithOneNibbleAtATime) {
    constexpr std::int32_t kWidth = 61;
    constexpr std::int32_t kHeight = 24;
    // 61 pixels of 4 bits take 30.5 bytes, so a row needs 31 and is padded to 32.
    constexpr std::size_t kStride = 32;
    Bytes codes;
    Bytes expected(kStride * kHeight, 0);
    // Models the packing one pixel at a time: an even x goes to the high nibble, an odd x to the
    // low one, and the other nibble is kept.
    const auto put = [&](std::int32_t x, std::int32_t y, int nibble) {
        std::uint8_t& b = expected[y * kStride + x / 2];
        b = static_cast<std::uint8_t>(x & 1 ? (b & 0xF0) | nibble : (b & 0x0F) | nibble << 4);
    };
    std::uint32_t seed = 7;
    const auto next = [&](std::uint32_t n) { return ((seed = seed * 1103515245 + 12345) >> 8 & 0xFFFF) % n; };
    for (std::int32_t y = 0; y < kHeight; ++y) {
        std::int32_t x = 0;
        if (y % 4 == 1) {  // a delta to an odd start
            codes.insert(codes.end(), {0, 2, 1, 0});
            x = 1;
        }
        for (;;) {
            // Lengths run from 3 to 16, because a literal of 1 or 2 cannot be written: 0, 1 ends
            // the bitmap and 0, 2 is a delta.
            const int n = 3 + static_cast<int>(next(14));
            // The row may grow to 62 pixels, one past the width, so the padding nibble at x = 61
            // can be filled too.
            if (x + n > kWidth + 1) break;
            if (next(2) == 0) {
                const auto v = static_cast<std::uint8_t>(next(256));
                codes.insert(codes.end(), {static_cast<std::uint8_t>(n), v});
                // The run starts with the high nibble of v whatever the parity of x, so at an odd
                // x the two nibbles land swapped in the bytes.
                for (int i = 0; i < n; ++i) put(x + i, y, i & 1 ? v & 15 : v >> 4);
            } else {
                codes.insert(codes.end(), {0, static_cast<std::uint8_t>(n)});
                // Data bytes rounded up to an even count: n = 5 gives 8 / 4 * 2 = 4, three data
                // bytes and one of padding. The surplus nibble and byte are random too, so a
                // decoder that used them would fail.
                Bytes data((n + 3) / 4 * 2);
                for (std::uint8_t& d : data) d = static_cast<std::uint8_t>(next(256));
                for (int i = 0; i < n; ++i) put(x + i, y, i & 1 ? data[i / 2] & 15 : data[i / 2] >> 4);
                codes.insert(codes.end(), data.begin(), data.end());
            }
            x += n;
        }
        codes.insert(codes.end(), {0, 0});
    }
    codes.insert(codes.end(), {0, 1});
    Check({"4: random", kRle4, kWidth, kHeight, codes, expected});
}

// A height of -2 must survive and the rows must come out in the order of the codes, not flipped.
// Width 3 also leaves padding in the 4-byte stride, which must be 0.
TEST(RleDecode, ResultIsUncompressedTopDownKeptColoursKept) {
    struct TopDown {
        Codec codec;
        Bytes codes;
        Bytes expected;
    };
    const std::vector<TopDown> cases = {
        {kRle8, {3, 1, 0, 0, 3, 2, 0, 1}, {1, 1, 1, 0, 2, 2, 2, 0}},
        {kRle4, {3, 0x12, 0, 0, 3, 0x20, 0, 1}, {0x12, 0x10, 0, 0, 0x20, 0x20, 0, 0}},
    };
    for (const TopDown& c : cases) {
        SCOPED_TRACE(c.codec.name);
        px::TPxInternalDIB store;
        Load(store, RleSpec(c.codec, 3, -2, c.codes));
        const Decoded d = Decode(c.codec, store);

        const px::BITMAPINFOHEADER& h = d.infos.BitmapInfo.bmiHeader;
        EXPECT_EQ(d.bits, c.expected);
        EXPECT_EQ(d.infos.BitsSize, 8);
        EXPECT_EQ(h.biWidth, 3);
        EXPECT_EQ(h.biHeight, -2);
        EXPECT_EQ(h.biBitCount, c.codec.bitCount);
        EXPECT_EQ(h.biCompression, px::BI_RGB);
        EXPECT_EQ(h.biSizeImage, 0u);
        EXPECT_EQ(h.biClrUsed, 3u);
        EXPECT_EQ(std::memcmp(d.infos.BitmapInfo.bmiColors, store.DIBInfos.BitmapInfo.bmiColors,
                              sizeof d.infos.BitmapInfo.bmiColors),
                  0);
    }
}

TEST(RleDecode, RefusesOtherFormatsBeforeAllocating) {
    struct Wrong {
        Codec codec;
        BmpSpec source;
    };
    // The first two cases have the wrong bit count and compression; the third has the right bit
    // count but does not ask for RLE8, so the bit count alone must not be enough.
    const std::vector<Wrong> cases = {
        {kRle8, RleSpec(kRle4, 2, 1, {2, 0x11, 0, 1})},
        {kRle4, RleSpec(kRle8, 2, 1, {2, 1, 0, 1})},
        {kRle8, {.width = 2, .bitCount = 8, .clrUsed = 1, .colors = {0}, .pixels = {1, 1, 0, 0}}},
    };
    for (const Wrong& c : cases) {
        SCOPED_TRACE(c.codec.name);
        px::TPxInternalDIB store;
        Load(store, c.source);
        const std::size_t sections = px::OpenSectionCount();
        px::TPxDIBInfos dest{};
        EXPECT_TRUE(Raises<px::EPxDIBBadDIBType>([&] { c.codec.routine(store.DIBInfos, dest); },
                                                 c.codec.name + ": Invalid Bitcount & Compression Combination"));
        EXPECT_EQ(px::OpenSectionCount(), sections);
    }
}

}  // namespace
