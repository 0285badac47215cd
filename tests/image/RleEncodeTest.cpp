/*
 * Checks the RLE8 and RLE4 encoders against exact code bytes, expected failures and a round trip
 * through the decoders. Row and Indexed turn short run lists into BMP sources, which are loaded
 * into a store and passed to the encoder under test. Patterned supplies larger images for the
 * round trip, where the encoder's output goes straight into the matching decoder and must give
 * back the source's bytes.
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

using Routine = void (*)(const px::TPxDIBInfos&, px::TPxDIBInfos&);
using Picture = std::vector<std::vector<std::uint32_t>>;  // rows in file order, indices

// The sixteen entries are one colour, so an encoder must compare indices: 1 and 2 are different
// pixels although they look alike.
const std::vector<std::uint32_t> kColors(16, 0x336699);

// Needs at least one row, as the width is taken from rows[0]. topDown just negates the height, so
// rows[0] becomes the top row instead of the bottom one.
BmpSpec Indexed(int bitCount, const Picture& rows, bool topDown = false) {
    const auto height = static_cast<std::int32_t>(rows.size());
    return {.width = static_cast<std::int32_t>(rows[0].size()),
            .height = topDown ? -height : height,
            .bitCount = static_cast<std::uint16_t>(bitCount),
            .clrUsed = 16,
            .colors = kColors,
            .pixels = Rows(bitCount, rows)};
}

std::vector<std::uint32_t> Row(std::initializer_list<std::pair<std::uint32_t, int>> runs) {
    std::vector<std::uint32_t> row;
    for (const auto& [value, count] : runs) row.insert(row.end(), static_cast<std::size_t>(count), value);
    return row;
}

TEST(RleEncode, WritesTheShortestCodesItKnows) {
    struct Case {
        const char* name;
        int bitCount;
        Picture rows;
        Bytes codes;
    };
    // These rows make room for the codes: the first row alone would take 12 bytes against 8
    // stored, while with three rows of zeros it is 24 against 32.
    const std::vector<std::uint32_t> zeros(7, 0);
    // A run count is one byte, so 300 pixels split into 255 + 45; in 4 bits the split is 254 + 46,
    // an even count that lets the next run start on a whole byte. Two differing pixels become runs
    // of one, since 0, 2 would be read as a delta, and a literal of three gets a padding byte.
    const std::vector<Case> cases = {
        {"runs and a literal cut by a repeat",
         8,
         {{5, 5, 5, 7, 8, 9, 9}, zeros, zeros, zeros},
         {3, 5, 1, 7, 1, 8, 2, 9, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 0, 1}},
        {"one colour", 8, {Row({{9, 16}})}, {16, 9, 0, 0, 0, 1}},
        {"300 equal pixels", 8, {Row({{4, 300}})}, {255, 4, 45, 4, 0, 0, 0, 1}},
        {"a literal of three", 8, {Row({{1, 1}, {2, 1}, {3, 1}, {6, 13}})}, {0, 3, 1, 2, 3, 0, 13, 6, 0, 0, 0, 1}},
        {"a literal of two", 8, {Row({{1, 1}, {2, 1}, {6, 14}})}, {1, 1, 1, 2, 14, 6, 0, 0, 0, 1}},
        {"two rows, bottom first", 8, {Row({{10, 8}}), Row({{11, 8}})}, {8, 10, 0, 0, 8, 11, 0, 0, 0, 1}},
        {"4 bits: an odd width ends a pixel short", 4, {Row({{1, 20}, {2, 1}})}, {20, 0x11, 1, 0x20, 0, 0, 0, 1}},
        {"4 bits: 300 equal pixels", 4, {Row({{7, 300}})}, {254, 0x77, 46, 0x77, 0, 0, 0, 1}},
        {"4 bits: a literal of bytes",
         4,
         {Row({{1, 2}, {2, 2}, {3, 2}, {4, 1}, {5, 1}, {6, 24}})},
         {0, 8, 0x11, 0x22, 0x33, 0x45, 24, 0x66, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        Load(store, Indexed(c.bitCount, c.rows));
        const Routine routine = c.bitCount == 8 ? px::Convert8BitRGBTo8BitRLE : px::Convert4BitRGBTo4BitRLE;
        const auto result = Convert(routine, store.DIBInfos);
        EXPECT_EQ(result.bits, c.codes);
        const px::BITMAPINFOHEADER& h = result.infos.BitmapInfo.bmiHeader;
        EXPECT_EQ(h.biCompression, c.bitCount == 8 ? px::BI_RLE8 : px::BI_RLE4);
        EXPECT_EQ(h.biSizeImage, c.codes.size());
        EXPECT_EQ(h.biClrUsed, 16u);
    }
}

// The codes must start with the bottom row, 11, although it is stored last, and the height must
// turn from -2 to 2.
TEST(RleEncode, ATopDownSourceIsCodedBottomUp) {
    const Picture picture = {Row({{10, 8}}), Row({{11, 8}})};  // top row first
    px::TPxInternalDIB store;
    Load(store, Indexed(8, picture, true));
    const auto result = Convert(px::Convert8BitRGBTo8BitRLE, store.DIBInfos);
    EXPECT_EQ(result.bits, (Bytes{8, 11, 0, 0, 8, 10, 0, 0, 0, 1}));
    EXPECT_EQ(result.infos.BitmapInfo.bmiHeader.biHeight, 2);
}

TEST(RleEncode, FailsWhenTheCodesDoNotFitAndLeavesNothingBehind) {
    struct Case {
        const char* name;
        Routine routine;
        BmpSpec source;
        const char* message;
    };
    std::vector<std::uint32_t> distinct;
    // Even x gives 0 to 198 and odd x 206 to 254, so no two neighbours match. Literals then need
    // 300 data bytes, two 2-byte headers, an end of line and an end of bitmap: 308 bytes for a row
    // of 300.
    for (int x = 0; x < 300; ++x) distinct.push_back(static_cast<std::uint32_t>(x % 2 == 0 ? x % 200 : 255 - x % 50));
    const std::vector<Case> cases = {
        {"8 bits, width 1", px::Convert8BitRGBTo8BitRLE, Indexed(8, {{3}}),
         "Convert8BitRGBTo8BitRLE: Compression Failed"},
        {"4 bits, width 1", px::Convert4BitRGBTo4BitRLE, Indexed(4, {{3}}),
         "Convert4BitRGBTo4BitRLE: Compression Failed"},
        {"300 distinct neighbours", px::Convert8BitRGBTo8BitRLE, Indexed(8, {distinct}),
         "Convert8BitRGBTo8BitRLE: Compression Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        Load(store, c.source);
        const std::size_t sections = px::OpenSectionCount();
        px::TPxDIBInfos dest{};
        EXPECT_TRUE(Raises<px::EPxDIBCompressionFailed>([&] { c.routine(store.DIBInfos, dest); }, c.message));
        EXPECT_EQ(px::OpenSectionCount(), sections);
    }
}

TEST(RleEncode, RefusesOtherFormatsBeforeAllocating) {
    px::TPxInternalDIB store;
    Load(store, Indexed(4, {Row({{1, 16}})}));
    const std::size_t sections = px::OpenSectionCount();
    px::TPxDIBInfos dest{};
    EXPECT_TRUE(Raises<px::EPxDIBBadDIBType>([&] { px::Convert8BitRGBTo8BitRLE(store.DIBInfos, dest); },
                                             "Convert8BitRGBTo8BitRLE: Invalid Bitcount & Compression Combination"));
    // The count taken above also spans this second Load, so replacing the store's image must leave
    // the number of open sections unchanged.
    Load(store, Indexed(8, {Row({{1, 16}})}));
    EXPECT_TRUE(Raises<px::EPxDIBBadDIBType>([&] { px::Convert4BitRGBTo4BitRLE(store.DIBInfos, dest); },
                                             "Convert4BitRGBTo4BitRLE: Invalid Bitcount & Compression Combination"));
    EXPECT_EQ(px::OpenSectionCount(), sections);
}

// Rows of runs and literals of every length around the limits, in awkward widths.
Picture Patterned(int width, int height, int bitCount) {
    const std::uint32_t values = bitCount == 8 ? 256 : 16;
    Picture rows;
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint32_t> row;
        while (static_cast<int>(row.size()) < width) {
            seed = seed * 1103515245 + 12345;
            // Every third row draws lengths of 1 to 300, past the 255 limit; the others draw 1 to
            // 6, around the shortest literal. The fixed starting seed makes the picture
            // repeatable.
            const int length = 1 + static_cast<int>((seed >> 8) % (y % 3 == 0 ? 300 : 6));
            const std::uint32_t value = (seed >> 20) % values;
            const bool literal = (seed >> 4) % 3 == 0;
            for (int k = 0; k < length && static_cast<int>(row.size()) < width; ++k)
                row.push_back(literal ? (value + static_cast<std::uint32_t>(k)) % values : value);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(RleEncode, DecodingGivesBackTheImage) {
    for (const int bitCount : {8, 4}) {
        // 255 to 257 straddle the run limit, and 511 is two full RLE8 runs plus one pixel.
        for (const int width : {1, 2, 3, 255, 256, 257, 511}) {
            SCOPED_TRACE(testing::Message() << bitCount << " bits, width " << width);
            px::TPxInternalDIB store;
            Load(store, Indexed(bitCount, Patterned(width, 40, bitCount)));
            const Routine encode = bitCount == 8 ? px::Convert8BitRGBTo8BitRLE : px::Convert4BitRGBTo4BitRLE;
            const Routine decode = bitCount == 8 ? px::Convert8BitRLETo8BitRGB : px::Convert4BitRLETo4BitRGB;
            px::TPxDIBInfos encoded{};
            // The try block covers encoding alone, so a decoder that throws still fails the test.
            // After a refused encode there is nothing to decode or release.
            try {
                encode(store.DIBInfos, encoded);
            } catch (const px::EPxDIBCompressionFailed&) {
                EXPECT_LE(width, 3) << "only tiny rows may fail to shrink";
                continue;
            }
            const auto decoded = Convert(decode, encoded);
            px::ReleaseFileMap(encoded.FileMap, encoded.Bits);
            // Odd 4-bit widths may differ only in the padding nibble, which the source leaves 0 too.
            EXPECT_EQ(decoded.bits, pxtest::BitsOf(store));
        }
    }
}

}  // namespace
