#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/convert/Conversions.h"
#include "pixdrop/image/convert/HalftoneTables.h"
#include "pixdrop/platform/SectionMemory.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::BmpSpec;
using pxtest::Bytes;
using pxtest::Load;
using pxtest::Raises;
using pxtest::Rows;

using Routine = void (*)(const px::TPxDIBInfos&, px::TPxDIBInfos&);

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kGrey = 0x808080;

// Colour-table entries as bytes (blue, green, red, reserved), so that they compare and print.
Bytes Quads(const px::RGBQUAD* quads, std::size_t count) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(quads);
    return Bytes(p, p + 4 * count);
}

BmpSpec TrueColor(std::int32_t width, std::int32_t height, const std::vector<std::vector<std::uint32_t>>& rows) {
    return {.width = width, .height = height, .bitCount = 24, .pixels = Rows(24, rows)};
}

const std::vector<std::vector<std::uint32_t>> kBlackWhiteRows = {{1, 0, 1, 1, 0, 0, 1, 0, 1},
                                                                 {0, 1, 1, 0, 0, 0, 0, 1, 0}};
const BmpSpec kBlackWhiteOneBit{
    .width = 9, .height = 2, .bitCount = 1, .colors = {kBlack, kWhite}, .pixels = Rows(1, kBlackWhiteRows)};

// Expected bytes are worked by hand: red 128 sits on the lower edge of its level, so any carried
// red error, or an error carried from the wrong neighbour, changes the index.
TEST(Halftone, DiffusesErrorExactly) {
    struct Case {
        const char* name;
        Routine routine;
        BmpSpec source;
        Bytes expected;
    };
    const Routine colour = px::ConvertToHalfTone;
    const Routine bw = px::ConvertToHalfToneBW;
    const std::vector<Case> cases = {
        {"white carries no error", colour, TrueColor(2, 1, {{kWhite, kGrey}}), {209, 122, 0, 0}},
        {"black carries no error", colour, TrueColor(2, 1, {{kBlack, kGrey}}), {0, 122, 0, 0}},
        {"mid grey", colour, TrueColor(2, 1, {{kGrey, kGrey}}), {122, 87, 0, 0}},
        {"second row right to left",
         colour,
         TrueColor(3, 2, {{kWhite, kWhite, kWhite}, {kGrey, kGrey, kWhite}}),
         {209, 209, 209, 0, 87, 122, 209, 0}},
        {"top-down in storage order",
         colour,
         TrueColor(3, -2, {{kWhite, kWhite, kWhite}, {kGrey, kGrey, kWhite}}),
         {209, 209, 209, 0, 87, 122, 209, 0}},
        // Red 176 with the sum -79: -2 keeps level 3; rounding down, or the diagonal of the other
        // side (sum -204), would give level 4.
        {"diagonal and truncation",
         colour,
         TrueColor(2, 2, {{kWhite, kGrey}, {0xB08080, kGrey}}),
         {209, 122, 0, 0, 122, 87, 0, 0}},
        // Red 127 with the same sum rises to 129, level 3; a larger diagonal weight would not lift it.
        {"diagonal weight",
         colour,
         TrueColor(2, 2, {{kWhite, kGrey}, {0x7F8080, kGrey}}),
         {209, 122, 0, 0, 122, 87, 0, 0}},
        // Red 255 + 6 stays within the quantiser.
        {"white above 255 after a negative error",
         colour,
         TrueColor(3, 1, {{kGrey, kGrey, kWhite}}),
         {122, 87, 209, 0}},
        // Green and blue 118 leave error 10, which takes 110 and 99 to the lower edges of their levels.
        {"green and blue errors", colour, TrueColor(2, 1, {{0x007676, 0x006E63}}), {17, 17, 0, 0}},
        // Red 136 less 300 / 32 from above is 127, level 2.
        {"width 1", colour, TrueColor(1, 3, {{kGrey}, {0x888080}, {kGrey}}), {122, 0, 0, 0, 87, 0, 0, 0, 122, 0, 0, 0}},
        {"1 bit, black and white table", colour, kBlackWhiteOneBit, {209, 0,   209, 209, 0, 0, 209, 0,   209, 0, 0, 0,
                                                                     0,   209, 209, 0,   0, 0, 0,   209, 0,   0, 0, 0}},
        {"4 bits, nibble order",
         colour,
         {.width = 3, .bitCount = 4, .clrUsed = 2, .colors = {kBlack, kWhite}, .pixels = Rows(4, {{1, 0, 1}})},
         {209, 0, 209, 0}},
        {"8 bits",
         colour,
         {.width = 2, .bitCount = 8, .clrUsed = 3, .colors = {kBlack, kGrey, kWhite}, .pixels = Rows(8, {{2, 1}})},
         {209, 122, 0, 0}},

        // After grey (error 127) v = 175 - 47 per channel: a sum of 384 is still white.
        {"BW: grey is white, error 127", bw, TrueColor(2, 1, {{kGrey, 0xAFAFAF}}), {0xC0, 0, 0, 0}},
        {"BW: one less is black", bw, TrueColor(2, 1, {{kGrey, 0xAFAFAE}}), {0x80, 0, 0, 0}},
        // Black with error (-127, -127, -128) lifts grey to (175, 175, 176).
        {"BW: 127, 127, 128 is black", bw, TrueColor(2, 1, {{0x7F7F80, kGrey}}), {0x40, 0, 0, 0}},
        // The third pixel gets -972 / 32 = -30: sum 383, black; -31 would make it white.
        {"BW: division truncates", bw, TrueColor(3, 1, {{kGrey, kGrey, 0x626261}}), {0x80, 0, 0, 0}},
        {"BW: second row right to left",
         bw,
         TrueColor(2, 2, {{kWhite, kWhite}, {kGrey, 0xAFAFAF}}),
         {0xC0, 0, 0, 0, 0x40, 0, 0, 0}},
        // Errors 127 above, 17 last, 47 diagonal: 1963 / 32 = 61 takes (189, 189, 188) to a sum of
        // 383; an error of 126 above would leave 384.
        {"BW: all three neighbours",
         bw,
         TrueColor(2, 2, {{kGrey, kBlack}, {0xBDBDBC, kWhite}}),
         {0x80, 0, 0, 0, 0x40, 0, 0, 0}},
        {"BW: 1 bit, black and white table", bw, kBlackWhiteOneBit, Rows(1, kBlackWhiteRows)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        Load(store, c.source);
        const std::size_t sections = px::OpenSectionCount();

        const auto [dest, bits] = pxtest::Convert(c.routine, store.DIBInfos);

        EXPECT_EQ(bits, c.expected);
        EXPECT_EQ(dest.BitmapInfo.bmiHeader.biHeight, c.source.height);
        EXPECT_EQ(px::OpenSectionCount(), sections);
    }
}

// Each level ends exactly at its bound; single pixels, so no error is carried in.
TEST(Halftone, QuantiserRanges) {
    struct Channel {
        const char* name;
        std::vector<int> bounds;  // upper bound of each level but the last
        int shift;                // of the channel in 0xRRGGBB
        int indexStep;            // of one level in the colour index
    };
    const std::vector<Channel> channels = {
        {"red", {25, 76, 127, 178, 230}, 16, 35},
        {"green", {21, 63, 106, 149, 192, 233}, 8, 5},
        {"blue", {31, 95, 159, 223}, 0, 1},
    };
    for (const Channel& channel : channels) {
        for (std::size_t level = 0; level < channel.bounds.size(); ++level) {
            for (int above = 0; above < 2; ++above) {
                const int value = channel.bounds[level] + above;
                SCOPED_TRACE(std::string(channel.name) + " " + std::to_string(value));
                px::TPxInternalDIB store;
                Load(store, TrueColor(1, 1, {{static_cast<std::uint32_t>(value) << channel.shift}}));
                px::TPxDIBInfos dest{};
                px::ConvertToHalfTone(store.DIBInfos, dest);
                const int index = dest.Bits[0];
                px::ReleaseFileMap(dest.FileMap, dest.Bits);
                EXPECT_EQ(index, static_cast<int>(level + above) * channel.indexStep);
            }
        }
    }
}

// Only bit count, compression, image size, colours in use and the first colour-table entries change.
TEST(Halftone, ResultRecordKeepsTheRestOfTheSource) {
    std::vector<std::uint32_t> colors;
    for (std::uint32_t i = 0; i < 256; ++i) colors.push_back(0x010203 * i ^ 0x5A5A5A);
    px::TPxInternalDIB store;
    Load(store, {.width = 3,
                 .height = -2,
                 .bitCount = 8,
                 .clrUsed = 256,
                 .colors = colors,
                 .pixels = Rows(8, {{0, 1, 2}, {3, 4, 5}})});
    const px::TPxBitmapInfo& source = store.DIBInfos.BitmapInfo;

    struct Case {
        const char* name;
        Routine routine;
        std::uint16_t bitCount;
        Bytes colorTable;
    };
    // Spot checks of the grid order (red slowest), then the five extra colours.
    const Bytes colourTable = [] {
        const auto set = px::HalftoneColors();
        Bytes table = Quads(set.data(), set.size());
        const std::vector<std::pair<int, Bytes>> known = {
            {0, {0, 0, 0, 0}},        {1, {64, 0, 0, 0}},        {5, {0, 43, 0, 0}},        {35, {0, 0, 51, 0}},
            {87, {128, 128, 102, 0}}, {122, {128, 128, 153, 0}}, {209, {255, 255, 255, 0}}, {210, {0, 0, 128, 0}},
            {211, {0, 128, 128, 0}},  {212, {128, 0, 128, 0}},   {213, {192, 192, 192, 0}}, {214, {128, 128, 128, 0}},
        };
        for (const auto& [index, quad] : known)
            EXPECT_EQ(Bytes(table.begin() + 4 * index, table.begin() + 4 * index + 4), quad) << "entry " << index;
        return table;
    }();
    const std::vector<Case> cases = {
        {"ConvertToHalfTone", px::ConvertToHalfTone, 8, colourTable},
        {"ConvertToHalfToneBW", px::ConvertToHalfToneBW, 1, {0, 0, 0, 0, 255, 255, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxDIBInfos dest{};
        c.routine(store.DIBInfos, dest);
        px::ReleaseFileMap(dest.FileMap, dest.Bits);

        const std::size_t written = c.colorTable.size() / 4;
        px::BITMAPINFOHEADER expected = source.bmiHeader;
        expected.biBitCount = c.bitCount;
        expected.biCompression = px::BI_RGB;
        expected.biSizeImage = 0;
        expected.biClrUsed = static_cast<std::uint32_t>(written);
        EXPECT_EQ(std::memcmp(&dest.BitmapInfo.bmiHeader, &expected, sizeof expected), 0);
        EXPECT_EQ(Quads(dest.BitmapInfo.bmiColors, written), c.colorTable);
        EXPECT_EQ(Quads(dest.BitmapInfo.bmiColors + written, px::kPxColorSlots - written),
                  Quads(source.bmiColors + written, px::kPxColorSlots - written));
    }
}

TEST(Halftone, FailuresLeaveDestUntouchedAndNothingAllocated) {
    struct Case {
        const char* name;
        Routine routine;
        BmpSpec source;
        std::uint16_t forcedBitCount;  // 0: as loaded
        std::string message;
    };
    const BmpSpec rle8{.bitCount = 8, .compression = px::BI_RLE8, .clrUsed = 1, .colors = {0}, .pixels = {0, 1}};
    const BmpSpec trueColor = TrueColor(1, 1, {{kGrey}});
    const std::vector<Case> cases = {
        {"colour, RLE8", px::ConvertToHalfTone, rle8, 0, "ConvertToHalfTone: Invalid DIB Format"},
        {"BW, RLE8", px::ConvertToHalfToneBW, rle8, 0, "ConvertToHalfToneBW: Invalid DIB Format"},
        {"colour, 16 bits", px::ConvertToHalfTone, trueColor, 16, "ConvertToHalfTone: Invalid Bit Count"},
        {"BW, 16 bits", px::ConvertToHalfToneBW, trueColor, 16, "ConvertToHalfToneBW: Invalid Bit Count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        Load(store, c.source);
        if (c.forcedBitCount != 0) store.DIBInfos.BitmapInfo.bmiHeader.biBitCount = c.forcedBitCount;
        const std::size_t sections = px::OpenSectionCount();
        px::TPxDIBInfos dest;
        std::memset(&dest, 0xAB, sizeof dest);
        const px::TPxDIBInfos before = dest;

        EXPECT_TRUE(Raises<px::EPxDIBAssert>([&] { c.routine(store.DIBInfos, dest); }, c.message));
        EXPECT_EQ(px::OpenSectionCount(), sections);
        EXPECT_EQ(std::memcmp(&dest, &before, sizeof dest), 0);
    }
}

}  // namespace
