/*
 * Checks the reduction of 24-bit and 8-bit pictures to at most 256 or 16 colours, and the 80-bit
 * arithmetic in integers that chooses the channel to divide. Quantise runs one routine on a loaded
 * picture, checks that the source is unchanged, copies the result out and releases it;
 * ExpectResult then compares that Outcome with the source's header and with a known palette and
 * pixels. Open sections are counted for the whole process, so leak checks compare with a count
 * taken just before. The arithmetic tables are run through TExtended80 and, where long double has
 * 64 significand bits, through the processor as well, followed by random draws.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/convert/Conversions.h"
#include "pixdrop/image/convert/Extended80.h"
#include "pixdrop/platform/SectionMemory.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace px {
// GoogleTest finds this function through the argument's namespace, so it has to stay in px. The
// value is Significand x 2^Exponent: one prints as +0x8000000000000000 x 2^-63. The stream is put
// back to decimal because std::hex would otherwise stick to the exponent and to what follows.
void PrintTo(const TExtended80& x, std::ostream* os) {
    *os << (x.Negative ? "-" : "+") << "0x" << std::hex << x.Significand << std::dec << " x 2^" << x.Exponent;
}
}  // namespace px

namespace {

using pxtest::BmpSpec;
using pxtest::Bytes;
using pxtest::Load;
using pxtest::Raises;
using pxtest::Rows;

using Routine = void (*)(const px::TPxDIBInfos&, px::TPxDIBInfos&, const px::TNotifyEvent&);
using Colors = std::vector<std::uint32_t>;  // 0xRRGGBB

// bits is the depth of the result, not of the source. It also fixes the expected number of
// progress calls, 1 << bits.
struct NamedRoutine {
    const char* name;
    Routine routine;
    int bits;
};

const NamedRoutine kLow8{"ConvertTrueColorTo8BitRGBLow", px::ConvertTrueColorTo8BitRGBLow, 8};
const NamedRoutine kLow4{"ConvertTrueColorTo4BitRGBLow", px::ConvertTrueColorTo4BitRGBLow, 4};
const NamedRoutine kHigh8{"ConvertTrueColorTo8BitRGBHigh", px::ConvertTrueColorTo8BitRGBHigh, 8};
const NamedRoutine kHigh4{"ConvertTrueColorTo4BitRGBHigh", px::ConvertTrueColorTo4BitRGBHigh, 4};
// The one routine that takes an 8-bit source, which is why it is missing from the list below.
const NamedRoutine k8To4{"Convert8BitRGBTo4BitRGB", px::Convert8BitRGBTo4BitRGB, 4};
// The order matters: the digest test pairs entry i with digest i of its table.
const std::vector<NamedRoutine> kTrueColorRoutines = {kLow8, kLow4, kHigh8, kHigh4};

// What the source holds in every colour slot it does not use; the reserved byte shows a slot
// that was rewritten.
px::RGBQUAD Filler(int slot) {
    // The fields are blue, green, red and reserved, so slot 200 gives blue 200, green 55 and red
    // 100, or 0x6437C8 as a colour.
    return {static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(255 - slot), static_cast<std::uint8_t>(slot / 2),
            0x5A};
}

// Filling starts at biClrUsed, so real colours survive; a 24-bit picture with no table has its
// slots filled from 0 on. The slots are changed only in memory, after loading.
void LoadWithFiller(px::TPxInternalDIB& store, const BmpSpec& spec) {
    Load(store, spec);
    px::TPxBitmapInfo& info = store.DIBInfos.BitmapInfo;
    for (int slot = static_cast<int>(info.bmiHeader.biClrUsed); slot < px::kPxColorSlots; ++slot)
        info.bmiColors[slot] = Filler(slot);
}

// Holds copies only, so it stays valid after the result's section has been released.
struct Outcome {
    Bytes bits;
    px::TPxBitmapInfo info;
    int progressCalls = 0;
};

// Runs the routine, takes the result apart and releases it; checks that only the result's
// buffer was made and that the source did not change.
Outcome Quantise(const NamedRoutine& r, const px::TPxInternalDIB& store) {
    // Pixels and colour record are copied first, to be compared byte for byte once the routine has
    // run.
    const Bytes sourceBits(store.DIBInfos.Bits, store.DIBInfos.Bits + store.DIBInfos.BitsSize);
    const px::TPxBitmapInfo sourceInfo = store.DIBInfos.BitmapInfo;
    const std::size_t sections = px::OpenSectionCount();
    Outcome out;
    // The record starts out zeroed; the routine is expected to fill it in and to create its
    // buffer.
    px::TPxDIBInfos dest{};
    r.routine(store.DIBInfos, dest, [&](px::TObject* sender) {
        // Called directly, without a DIB object, a routine has no sender to pass on.
        EXPECT_EQ(sender, nullptr);
        ++out.progressCalls;
    });
    // Exactly one section more: the result's buffer. A forgotten temporary section would show up
    // here.
    EXPECT_EQ(px::OpenSectionCount(), sections + 1);
    // The pixels must be copied before ReleaseFileMap, since dest.Bits points into the section
    // that it gives back.
    out.bits.assign(dest.Bits, dest.Bits + dest.BitsSize);
    out.info = dest.BitmapInfo;
    px::ReleaseFileMap(dest.FileMap, dest.Bits);
    EXPECT_EQ(px::OpenSectionCount(), sections);
    EXPECT_EQ(Bytes(store.DIBInfos.Bits, store.DIBInfos.Bits + store.DIBInfos.BitsSize), sourceBits);
    // Covers the unused slots as well, so a routine that scribbled over the filler in the source
    // would be caught.
    EXPECT_EQ(std::memcmp(&store.DIBInfos.BitmapInfo, &sourceInfo, sizeof sourceInfo), 0);
    return out;
}

Colors PaletteOf(const px::TPxBitmapInfo& info) {
    Colors colors;
    // The second bound keeps the loop inside the table should a wrong result hold an absurd
    // biClrUsed; the size comparison in ExpectResult then reports it.
    for (std::uint32_t i = 0; i < info.bmiHeader.biClrUsed && i < px::kPxMaxColors; ++i) {
        const px::RGBQUAD& q = info.bmiColors[i];
        // The filler's reserved byte is 0x5A, so zero here proves that the routine wrote the
        // entry.
        EXPECT_EQ(q.rgbReserved, 0) << "entry " << i;
        colors.push_back(static_cast<std::uint32_t>(q.rgbRed) << 16 | q.rgbGreen << 8 | q.rgbBlue);
    }
    return colors;
}

// The whole result record: header, palette, untouched slots above it, pixels, progress calls.
void ExpectResult(const Outcome& out, const px::TPxInternalDIB& store, int bits, const Colors& palette,
                  const Bytes& pixels) {
    const px::BITMAPINFOHEADER& h = out.info.bmiHeader;
    const px::BITMAPINFOHEADER& s = store.DIBInfos.BitmapInfo.bmiHeader;
    EXPECT_EQ(h.biSize, s.biSize);
    EXPECT_EQ(h.biWidth, s.biWidth);
    // The height is compared with its sign, so a top-down source must give a top-down result.
    EXPECT_EQ(h.biHeight, s.biHeight);
    EXPECT_EQ(h.biPlanes, s.biPlanes);
    EXPECT_EQ(h.biBitCount, bits);
    // The result is uncompressed whatever the source's field says, and a size of 0 is allowed for
    // BI_RGB.
    EXPECT_EQ(h.biCompression, px::BI_RGB);
    EXPECT_EQ(h.biSizeImage, 0u);
    EXPECT_EQ(h.biXPelsPerMeter, s.biXPelsPerMeter);
    EXPECT_EQ(h.biYPelsPerMeter, s.biYPelsPerMeter);
    EXPECT_EQ(h.biClrImportant, s.biClrImportant);
    EXPECT_EQ(h.biClrUsed, palette.size());
    EXPECT_EQ(PaletteOf(out.info), palette);
    const px::RGBQUAD* source = store.DIBInfos.BitmapInfo.bmiColors;
    // Slots above the new palette must still hold what the source held there. For the one-colour
    // 8-bit picture, whose result has one entry, slot 1 is still white and slot 5 still 0x123456.
    for (int slot = static_cast<int>(palette.size()); slot < px::kPxColorSlots; ++slot)
        EXPECT_EQ(std::memcmp(&out.info.bmiColors[slot], &source[slot], sizeof(px::RGBQUAD)), 0) << "slot " << slot;
    EXPECT_EQ(out.bits, pixels);
    // Progress is called 256 or 16 times whatever the number of colours found, even for a picture
    // of one colour.
    EXPECT_EQ(out.progressCalls, 1 << bits);
}

// A single row of 24-bit pixels, for specs that leave the height out.
Bytes TrueColor(const std::vector<std::uint32_t>& pixels) { return Rows(24, {pixels}); }

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;

// Red-only images whose division leaves 2 and 3 (or 3 and 4) together at depth 4: every level
// splits off the largest value alone.
const std::vector<std::uint32_t> kHalfDown = {0x020000, 0x030000, 0x040000, 0x070000, 0x130000, 0x4F0000};
// The reds of kHalfDown, each raised by one. The first two now average 3.5 instead of 2.5, and the
// expected 4 and 2 show that halves round to the even neighbour, not always up or down.
const std::vector<std::uint32_t> kHalfUp = {0x030000, 0x040000, 0x050000, 0x080000, 0x140000, 0x500000};

// Ten colours; at depth 8 the first two still share a part, so nine entries.
const std::vector<std::uint32_t> kTenColours = {0x808080, 0x808081, 0x818080, 0x838080, 0x8B8080,
                                                0xB38080, 0x3D8080, 0x80CF80, 0x8080F0, 0x803080};

TEST(Quantize, PalettesAndIndices) {
    struct Case {
        const char* name;
        NamedRoutine routine;
        BmpSpec source;
        Colors palette;
        Bytes pixels;
    };
    const BmpSpec oneColour{
        .width = 3, .height = 2, .pixels = Rows(24, {{0x123456, 0x123456, 0x123456}, {0x123456, 0x123456, 0x123456}})};
    const BmpSpec oneColour8{.width = 3,
                             .height = 2,
                             .bitCount = 8,
                             .clrUsed = 6,
                             .colors = {kBlack, kWhite, 0, 0, 0, 0x123456},
                             .pixels = Rows(8, {{5, 5, 5}, {5, 5, 5}})};
    // Two rows of three pixels, each padded to four bytes. This holds at both depths, so one
    // buffer serves 8-bit and 4-bit results.
    const Bytes allZero(8, 0);
    // Odd width: the last byte of each 4-bit row keeps a zero low nibble.
    const BmpSpec blackWhite{
        .width = 3, .height = 2, .pixels = Rows(24, {{kWhite, kBlack, kBlack}, {kBlack, kWhite, kBlack}})};
    // Only the sign of the height changes. The rows keep their stored order, so the expected bytes
    // are those of the bottom-up picture.
    BmpSpec blackWhiteTopDown = blackWhite;
    blackWhiteTopDown.height = -2;
    // Slot order does not decide the palette order.
    const BmpSpec blackWhite8{.width = 3,
                              .height = 2,
                              .bitCount = 8,
                              .clrUsed = 3,
                              .colors = {kBlack, 0x777777, kWhite},
                              .pixels = Rows(8, {{2, 0, 0}, {0, 2, 0}})};
    // White is entry 0 and black entry 1. The rows read 0, 1, 1 and 1, 0, 1, and the fourth byte
    // of each is padding.
    const Bytes blackWhite8Bits = {0, 1, 1, 0, 1, 0, 1, 0};
    // The same indices two to a byte, the left pixel in the high nibble: 0, 1, 1 packs to 0x01,
    // 0x10.
    const Bytes blackWhite4Bits = {0x01, 0x10, 0, 0, 0x10, 0x10, 0, 0};
    const Colors whiteBlack = {kWhite, kBlack};
    // The same red values as palette slots, each used once.
    const BmpSpec halfDown8{
        .width = 6, .bitCount = 8, .clrUsed = 6, .colors = kHalfDown, .pixels = Rows(8, {{0, 1, 2, 3, 4, 5}})};
    const BmpSpec halfUp8{
        .width = 6, .bitCount = 8, .clrUsed = 6, .colors = kHalfUp, .pixels = Rows(8, {{0, 1, 2, 3, 4, 5}})};
    // The indices 4, 4, 3, 2, 1, 0 packed in pairs. The two lowest reds share entry 4, and the
    // largest red comes first in the palette.
    const Bytes halfBits = {0x44, 0x32, 0x10, 0};
    // Red 8 and red 9 share a cell whose colour is rounded down to red 8.
    const BmpSpec sharedCell{.width = 2, .pixels = TrueColor({0x080000, 0x090000})};
    // Slot 200 lies beyond biClrUsed and holds the filler (red 100, green 55, blue 200); slot 1
    // is used by no pixel.
    const BmpSpec beyondUsed{
        .width = 2, .bitCount = 8, .clrUsed = 2, .colors = {kBlack, kWhite}, .pixels = Rows(8, {{200, 0}})};

    // Palette order follows the order of the divisions, so it is part of what is expected. Take
    // the first tie: over its four pixels red has mean 48 and mean square 4608, a variance of
    // 2304, and green has 72 and 6912, a variance of 1728. Weighted by 3 and 4, both come to 6912,
    // and red, the earlier channel, divides.
    const std::vector<Case> cases = {
        {"one colour, Low 8", kLow8, oneColour, {0x123456}, allZero},
        {"one colour, Low 4", kLow4, oneColour, {0x123456}, allZero},
        {"one colour, High 8", kHigh8, oneColour, {0x123456}, allZero},
        {"one colour, High 4", kHigh4, oneColour, {0x123456}, allZero},
        {"one colour, 8 to 4", k8To4, oneColour8, {0x123456}, allZero},
        {"black and white, Low 8", kLow8, blackWhite, whiteBlack, blackWhite8Bits},
        {"black and white, Low 4", kLow4, blackWhite, whiteBlack, blackWhite4Bits},
        {"black and white, High 8", kHigh8, blackWhite, whiteBlack, blackWhite8Bits},
        {"black and white, High 4", kHigh4, blackWhite, whiteBlack, blackWhite4Bits},
        {"black and white, 8 to 4", k8To4, blackWhite8, whiteBlack, blackWhite4Bits},
        {"top-down, Low 8", kLow8, blackWhiteTopDown, whiteBlack, blackWhite8Bits},
        {"top-down, High 4", kHigh4, blackWhiteTopDown, whiteBlack, blackWhite4Bits},
        {"mean 2.5 gives 2, High 4",
         kHigh4,
         {.width = 6, .pixels = TrueColor(kHalfDown)},
         {0x4F0000, 0x130000, 0x070000, 0x040000, 0x020000},
         halfBits},
        {"mean 3.5 gives 4, High 4",
         kHigh4,
         {.width = 6, .pixels = TrueColor(kHalfUp)},
         {0x500000, 0x140000, 0x080000, 0x050000, 0x040000},
         halfBits},
        {"mean 2.5 gives 2, 8 to 4", k8To4, halfDown8, {0x4F0000, 0x130000, 0x070000, 0x040000, 0x020000}, halfBits},
        {"mean 3.5 gives 4, 8 to 4", k8To4, halfUp8, {0x500000, 0x140000, 0x080000, 0x050000, 0x040000}, halfBits},
        {"shared cell, Low 8", kLow8, sharedCell, {0x080000}, {0, 0, 0, 0}},
        {"shared cell, Low 4", kLow4, sharedCell, {0x080000}, {0, 0, 0, 0}},
        {"no cells, High 8", kHigh8, sharedCell, {0x090000, 0x080000}, {1, 0, 0, 0}},
        {"ten colours, nine entries, High 8",
         kHigh8,
         {.width = 5,
          .height = 2,
          .pixels =
              Rows(24, {{kTenColours.begin(), kTenColours.begin() + 5}, {kTenColours.begin() + 5, kTenColours.end()}})},
         {0x8080F0, 0x80CF80, 0xB38080, 0x8B8080, 0x838080, 0x818080, 0x808080, 0x3D8080, 0x803080},
         {6, 6, 5, 4, 3, 0, 0, 0, 2, 7, 1, 0, 8, 0, 0, 0}},
        {"slots beyond biClrUsed, 8 to 4", k8To4, beyondUsed, {0x6437C8, kBlack}, {0x01, 0, 0, 0}},
        // Exactly equal weighted variances: the first division decides the palette order.
        {"red and green tie, red divides",
         kHigh4,
         {.width = 4, .pixels = TrueColor({0x006000, 0x600020, 0x606000, 0x006080})},
         {0x606000, 0x600020, 0x006080, 0x006000},
         {0x31, 0x02, 0, 0}},
        {"red and blue tie, red divides",
         kHigh4,
         {.width = 4, .pixels = TrueColor({0x002080, 0x406020, 0x604020, 0x603080})},
         {0x603080, 0x604020, 0x002080, 0x406020},
         {0x23, 0x10, 0, 0}},
        {"green and blue tie, green divides",
         kHigh4,
         {.width = 4, .pixels = TrueColor({0x600000, 0x206000, 0x804000, 0x206080})},
         {0x206080, 0x206000, 0x804000, 0x600000},
         {0x31, 0x20, 0, 0}},
        // 3 x 80216 = 4 x 60162, but in extended precision green's comes out larger.
        {"red and green tie, rounding makes green divide",
         kHigh4,
         {.width = 3, .pixels = TrueColor({0xFB8096, 0x41F7E1, 0x27305B})},
         {0x41F7E1, 0xFB8096, 0x27305B},
         {0x10, 0x20, 0, 0}},
    };
    // Every case gets a store of its own, loaded with filler, so the slot check in ExpectResult
    // has known values to compare with.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        LoadWithFiller(store, c.source);
        ExpectResult(Quantise(c.routine, store), store, c.routine.bits, c.palette, c.pixels);
    }
}

// Colours that are exactly their cells' colours: the Low method's histogram then holds the same
// weighted colours as the High method's pixels, so both give the same result.
TEST(Quantize, LowAndHighAgreeOnCellColours) {
    std::vector<std::vector<std::uint32_t>> rows(5);
    // Forty pixels in five rows of eight. With k running from 0 to 28, the last eleven repeat
    // earlier colours and so carry twice the weight.
    for (std::uint32_t i = 0; i < 40; ++i) {
        const std::uint32_t k = i % 29;  // some colours repeat
        // Red and blue are multiples of 8 and green is a multiple of 4. For k = 10 they are 80, 24
        // and 16, the colour 0x501810.
        rows[i / 8].push_back((8 * k) << 16 | (4 * (7 * k % 64)) << 8 | 8 * (13 * k % 32));
    }
    const std::vector<std::pair<NamedRoutine, NamedRoutine>> pairs = {{kLow8, kHigh8}, {kLow4, kHigh4}};
    // The first two differ only in row order; the third has just three colours, fewer than either
    // palette can hold.
    const std::vector<BmpSpec> images = {
        {.width = 8, .height = 5, .pixels = Rows(24, rows)},
        {.width = 8, .height = -5, .pixels = Rows(24, rows)},
        {.width = 2, .height = 2, .pixels = Rows(24, {{0x08F810, kBlack}, {kWhite, 0x08F810}})},
    };
    for (const BmpSpec& spec : images) {
        px::TPxInternalDIB store;
        LoadWithFiller(store, spec);
        for (const auto& [low, high] : pairs) {
            SCOPED_TRACE(std::string(low.name) + " " + std::to_string(spec.height));
            const Outcome a = Quantise(low, store);
            const Outcome b = Quantise(high, store);
            EXPECT_EQ(a.bits, b.bits);
            // The whole record is compared, so headers, palettes and the slots above them must
            // agree and not just the colours in use.
            EXPECT_EQ(std::memcmp(&a.info, &b.info, sizeof a.info), 0);
            EXPECT_EQ(a.progressCalls, 1 << low.bits);
            EXPECT_EQ(b.progressCalls, 1 << low.bits);
        }
    }
}

// Small pictures gather their cells apart from large ones; a picture repeated eight times over
// holds the same colours in the same proportions, so it gets the same palette and pixels.
TEST(Quantize, LowGivesTheSameResultAtEverySize) {
    // 64 x 32 is 2048 pixels, and the repeated picture has 16384.
    const std::int32_t width = 64;
    const std::int32_t height = 32;  // well under the size where the method changes; eight times is well over
    std::vector<std::vector<std::uint32_t>> tile(height);
    std::uint32_t seed = 12345;
    for (auto& row : tile)
        for (std::int32_t x = 0; x < width; ++x) {
            // A linear congruential step that wraps modulo 2^32, which unsigned arithmetic
            // guarantees. The colour is taken from bits 8 to 31, because the lowest bits of such a
            // sequence repeat after a few steps.
            seed = seed * 1103515245u + 12345u;
            row.push_back(seed >> 8 & 0xFFFFFF);
        }
    std::vector<std::vector<std::uint32_t>> repeated;
    // Whole copies are stacked, so every colour count is multiplied by exactly eight and the means
    // and variances stay the same.
    for (int i = 0; i < 8; ++i) repeated.insert(repeated.end(), tile.begin(), tile.end());
    for (const NamedRoutine& r : {kLow8, kLow4}) {
        SCOPED_TRACE(r.name);
        px::TPxInternalDIB small, large;
        LoadWithFiller(small, {.width = width, .height = height, .pixels = Rows(24, tile)});
        LoadWithFiller(large, {.width = width, .height = 8 * height, .pixels = Rows(24, repeated)});
        const Outcome a = Quantise(r, small);
        const Outcome b = Quantise(r, large);
        EXPECT_EQ(PaletteOf(a.info), PaletteOf(b.info));
        // A pixel's index may depend only on its colour, so the large result has to be the small
        // one's bytes eight times in a row.
        Bytes expected;
        for (int i = 0; i < 8; ++i) expected.insert(expected.end(), a.bits.begin(), a.bits.end());
        EXPECT_EQ(b.bits, expected);
    }
}

// Pictures of many parts and close variances, each reduced by every method; the digests were taken
// with the quantiser's x87 arithmetic on x86-64 Linux, and every build (the Windows one under Wine,
// the WebAssembly one under Node) must give the same bytes.
TEST(Quantize, EveryBuildGivesTheSameBytes) {
    // A picture is given as a function of a random number and the position, so no pixel data need
    // be stored. The lambdas below capture nothing and therefore convert to this plain function
    // pointer.
    struct Picture {
        const char* name;
        std::uint32_t (*pixel)(std::uint32_t random, std::int32_t x, std::int32_t y);
        std::array<std::uint64_t, 4> digests;  // low 8, low 4, high 8, high 4
    };
    const Picture pictures[] = {
        {"noise",
         [](std::uint32_t r, std::int32_t, std::int32_t) { return r >> 8 & 0xFFFFFF; },
         {0x806f3f0558d3e4du, 0xf0daccca3a77c8a5u, 0x229d598e007b0f5du, 0x2cc2a3c8d4c5ca05u}},
        {"few grey-blue colours with equal counts",
         [](std::uint32_t r, std::int32_t, std::int32_t) {
             // Seven levels from 0 to 222 in steps of 37, with blue running the other way from 255
             // down to 33. For this picture the low and high methods share their digests at each
             // depth.
             const std::uint32_t v = (r >> 12) % 7 * 37;
             return v << 16 | v << 8 | (255 - v);
         },
         {0x63e0c53334a049cbu, 0xc28458641aec8b4au, 0x63e0c53334a049cbu, 0xc28458641aec8b4au}},
        {"gradient with noise",
         [](std::uint32_t r, std::int32_t x, std::int32_t y) {
             // The channels cannot spill into one another: red is at most 82 * 2 + 7 = 171, green
             // at most 60 * 3 = 180, and blue at most 63.
             return static_cast<std::uint32_t>(x * 2 + (r >> 29)) << 16 | static_cast<std::uint32_t>(y * 3) << 8 |
                    (r >> 20 & 0x3F);
         },
         {0x8fe301f3c626cd3du, 0x7e8cb025482b0f0bu, 0x2e497dc58ac43336u, 0xa801292a22d6e7ccu}},
    };
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(picture.name);
        std::vector<std::vector<std::uint32_t>> rows(61);
        // The sequence restarts for each picture, so adding or reordering pictures leaves the
        // digests of the others valid.
        std::uint32_t random = 20261218;
        for (std::int32_t y = 0; y < 61; ++y)
            for (std::int32_t x = 0; x < 83; ++x) {
                // Drawn for every pixel in row order, whether or not the picture uses it. Changing
                // the loop order would change the pictures and with them the digests.
                random = random * 1103515245u + 12345u;
                rows[static_cast<std::size_t>(y)].push_back(picture.pixel(random, x, y));
            }
        px::TPxInternalDIB store;
        // At an odd width of 83 the rows need padding: 249 bytes grow to 252 in 24 bits, and 42 to
        // 44 in 4 bits.
        LoadWithFiller(store, {.width = 83, .height = 61, .pixels = Rows(24, rows)});
        for (std::size_t i = 0; i < kTrueColorRoutines.size(); ++i) {
            const Outcome out = Quantise(kTrueColorRoutines[i], store);
            // The standard 64-bit FNV offset basis; the multiplication in mix wraps modulo 2^64.
            std::uint64_t digest = 14695981039346656037u;  // FNV-1a over the palette, then the pixels
            const auto mix = [&](std::uint32_t byte) { digest = (digest ^ byte) * 1099511628211u; };
            // The palette goes in as separate red, green and blue bytes, so the digest does not
            // depend on the machine's byte order.
            for (const std::uint32_t colour : PaletteOf(out.info))
                for (int shift : {16, 8, 0}) mix(colour >> shift & 0xFF);
            // The pixel bytes include the row padding, so the padding has to be the same on every
            // build too.
            for (const std::uint8_t byte : out.bits) mix(byte);
            // The message shows the digest that was computed, in hexadecimal like the table.
            EXPECT_EQ(digest, picture.digests[i]) << kTrueColorRoutines[i].name << " 0x" << std::hex << digest;
        }
    }
}

// The 24-bit routines look at the bit count only.
TEST(Quantize, TrueColourCompressionFieldIsNotChecked) {
    for (const NamedRoutine& r : kTrueColorRoutines) {
        SCOPED_TRACE(r.name);
        px::TPxInternalDIB store;
        LoadWithFiller(store, {.width = 2, .pixels = TrueColor({kBlack, kWhite})});
        // Changed in the record after loading, so the pixels are still plain 24-bit rows. A
        // routine that looked at the field would refuse them.
        store.DIBInfos.BitmapInfo.bmiHeader.biCompression = px::BI_RLE8;
        const Outcome out = Quantise(r, store);
        EXPECT_EQ(out.info.bmiHeader.biCompression, px::BI_RGB);
        EXPECT_EQ(PaletteOf(out.info), (Colors{kWhite, kBlack}));
    }
}

// No target is not an error.
TEST(Quantize, RunsWithoutAProgressTarget) {
    for (const NamedRoutine& r : kTrueColorRoutines) {
        SCOPED_TRACE(r.name);
        px::TPxInternalDIB store;
        Load(store, {.width = 2, .pixels = TrueColor({kBlack, kWhite})});
        px::TPxDIBInfos dest{};
        // An empty event stands for no target, so the routine has to check before calling it.
        r.routine(store.DIBInfos, dest, {});
        EXPECT_EQ(dest.BitmapInfo.bmiHeader.biClrUsed, 2u);
        // Quantise is not used here, so the test has to release the buffer itself.
        px::ReleaseFileMap(dest.FileMap, dest.Bits);
    }
}

TEST(Quantize, RefusesOtherFormatsBeforeAllocating) {
    // No depth is stored, since nothing is converted; the message to expect takes its place.
    struct Case {
        NamedRoutine routine;
        BmpSpec source;
        std::string message;
    };
    const BmpSpec eightBit{.bitCount = 8, .clrUsed = 1, .colors = {0}, .pixels = {0, 0, 0, 0}};
    const BmpSpec fourBit{.bitCount = 4, .clrUsed = 1, .colors = {0}, .pixels = {0, 0, 0, 0}};
    const BmpSpec oneBit{.bitCount = 1, .colors = {0, kWhite}, .pixels = {0, 0, 0, 0}};
    const BmpSpec trueColor{.pixels = TrueColor({kWhite})};
    const BmpSpec rle8{.bitCount = 8, .compression = px::BI_RLE8, .clrUsed = 1, .colors = {0}, .pixels = {0, 1}};
    // The 24-bit routines put their own name in front of this text.
    const std::string bad24 = ": Invalid Bitcount";
    // This routine's message names the compression too, because it also turns down an 8-bit
    // picture that is not plain BI_RGB, as the rle8 case shows.
    const std::string bad8 = "Convert8BitRGBTo4BitRGB: Invalid Bitcount or Compression";
    // Each routine gets a depth it does not take. The conversion to 4 bits also refuses a picture
    // that already has 4.
    const std::vector<Case> cases = {
        {kLow8, eightBit, kLow8.name + bad24},
        {kLow4, fourBit, kLow4.name + bad24},
        {kHigh8, oneBit, kHigh8.name + bad24},
        {kHigh4, eightBit, kHigh4.name + bad24},
        {k8To4, trueColor, bad8},
        {k8To4, fourBit, bad8},
        {k8To4, rle8, bad8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        px::TPxInternalDIB store;
        Load(store, c.source);
        // Counted after loading, so the section of the source is already included.
        const std::size_t sections = px::OpenSectionCount();
        px::TPxDIBInfos dest{};
        int calls = 0;
        EXPECT_TRUE(Raises<px::EPxDIBBadDIBType>(
            [&] { c.routine.routine(store.DIBInfos, dest, [&](px::TObject*) { ++calls; }); }, c.message));
        // The format has to be checked before anything is created: no section, no progress call,
        // and a record whose Bits is still null, leaving the caller nothing to release.
        EXPECT_EQ(px::OpenSectionCount(), sections);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(dest.Bits, nullptr);
    }
}

// A failure raised by Progress halfway through travels on; the result buffer goes back.
TEST(Quantize, ProgressFailureReleasesTheResult) {
    const std::vector<NamedRoutine> routines = {kLow8, kLow4, kHigh8, kHigh4, k8To4};
    for (const NamedRoutine& r : routines) {
        SCOPED_TRACE(r.name);
        px::TPxInternalDIB store;
        // The 8-bit routine would refuse a 24-bit picture before it reached any progress call, so
        // it needs a source of its own.
        if (r.routine == k8To4.routine)
            Load(store, {.width = 2, .bitCount = 8, .clrUsed = 2, .colors = {kBlack, kWhite}, .pixels = {0, 1, 0, 0}});
        else
            Load(store, {.width = 2, .pixels = TrueColor({kBlack, kWhite})});
        const Bytes before = pxtest::BitsOf(store);
        const std::size_t sections = px::OpenSectionCount();
        px::TPxDIBInfos dest{};
        int calls = 0;
        EXPECT_TRUE(Raises<px::EAbort>(
            [&] {
                r.routine(store.DIBInfos, dest, [&](px::TObject*) {
                    // The third call, of 16 or 256. An exception thrown inside the callback has to
                    // pass through the routine to the caller.
                    if (++calls == 3) throw px::EAbort("stop");
                });
            },
            "stop"));
        // No further call may follow the one that threw.
        EXPECT_EQ(calls, 3);
        // The routine has to release its own buffer while the exception passes, because the caller
        // never receives a finished result.
        EXPECT_EQ(px::OpenSectionCount(), sections);
        EXPECT_EQ(pxtest::BitsOf(store), before);
    }
}

// Through the DIB object: the convert mode picks the method and the announced total is reached.
TEST(Quantize, ConvertModeChoosesTheMethod) {
    for (const px::TPxConvertMode mode : {px::pxCmLow, px::pxCmHigh}) {
        SCOPED_TRACE(static_cast<int>(mode));
        px::TPxDIB dib;
        // The two reds share a cell in the low method but stay apart in the high one, so the
        // palette shows which method ran.
        Load(dib, {.width = 2, .pixels = TrueColor({0x080000, 0x090000})});
        // The mode has to be set before SetPixelFormat, which does the conversion.
        dib.ConvertMode = mode;
        dib.SetPixelFormat(px::pxPf4Bit);
        EXPECT_EQ(dib.GetPixelFormat(), px::pxPf4Bit);
        // A 4-bit result announces 16 steps, and the count must end at that total.
        EXPECT_EQ(dib.ProgressCount, 16);
        EXPECT_EQ(dib.ProgressMax, 16);
        const Colors expected = mode == px::pxCmLow ? Colors{0x080000} : Colors{0x090000, 0x080000};
        EXPECT_EQ(PaletteOf(dib.InternalDIB->DIBInfos.BitmapInfo), expected);
        // In high mode red 9 is entry 0 and red 8 entry 1, so the first pixel reads 1 and the
        // second 0. In low mode both use the only entry.
        EXPECT_EQ(dib.GetPixels(0, 0), mode == px::pxCmLow ? 0u : 1u);
        EXPECT_EQ(dib.GetPixels(1, 0), 0u);
    }
}

// The channel choice works in x87 extended precision done in integers. The expected values were
// given by the x87 unit, which the last test asks again wherever long double is its format.

using px::TExtended80;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Its magnitude, 2^63, has no positive counterpart in 64 signed bits, so FromInt cannot simply
// negate it. The case named smallest checks this.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t k62 = std::int64_t{1} << 62;
// 2^31 - 1, used below as the largest number of pixels.
constexpr std::int64_t k31 = 0x7FFFFFFF;

// n / d x 2^scale, squared when asked: rounded once in the division, as a mean is, and once more in
// the square.
struct Operand {
    // The initialisers in the tables follow this order: {1, 3} is a third, {1, 1, -65} is 2^-65,
    // and {885, 9, 0, true} is the square of 885 / 9. The divisor must not be zero.
    std::int64_t n;
    std::int64_t d = 1;
    int scale = 0;
    bool squared = false;
};

TExtended80 Soft(const Operand& o) {
    TExtended80 x = TExtended80::FromInt(o.n) / TExtended80::FromInt(o.d);
    // Scaling only moves the exponent and so adds no rounding. Zero has to keep exponent 0, or it
    // would no longer equal the zero in the tables.
    if (x.Significand != 0) x.Exponent += o.scale;
    return o.squared ? x * x : x;
}

// The same steps as Soft in the same order, division, scaling, then squaring, so that both round
// in the same places.
long double Native(const Operand& o) {
    const long double x = std::ldexp(static_cast<long double>(o.n) / static_cast<long double>(o.d), o.scale);
    return o.squared ? x * x : x;
}

// '=' gives a alone.
template <class T>
T Apply(char op, const T& a, const T& b) {
    // Works for TExtended80 and for long double, which lets one table of cases drive both.
    switch (op) {
        case '/':
            return a / b;
        case '*':
            return a * b;
        case '-':
            return a - b;
        default:
            return a;
    }
}

// The expected fields are sign, exponent and a significand whose top bit is set unless the value
// is zero. Results round to nearest with ties to even: numbers just below one are 2^-64 apart, so
// 1 - 2^-65 lies exactly halfway and goes to one.
struct OpCase {
    const char* name;
    char op;
    Operand a;
    Operand b;
    TExtended80 expected;
};

// Ties and carries, signs, zeros, results below zero, operands far apart and close together.
const std::vector<OpCase> kOpCases = {
    {"zero", '=', {0}, {0}, {false, 0, 0x0000000000000000u}},
    {"one", '=', {1}, {0}, {false, -63, 0x8000000000000000u}},
    {"minus one", '=', {-1}, {0}, {true, -63, 0x8000000000000000u}},
    {"255", '=', {255}, {0}, {false, -56, 0xFF00000000000000u}},
    {"2^62 + 1", '=', {k62 + 1}, {0}, {false, -1, 0x8000000000000002u}},
    {"largest", '=', {kMax}, {0}, {false, -1, 0xFFFFFFFFFFFFFFFEu}},
    {"smallest", '=', {kMin}, {0}, {true, 0, 0x8000000000000000u}},
    {"1 / 3 rounds up", '/', {1}, {3}, {false, -65, 0xAAAAAAAAAAAAAAABu}},
    {"2 / 3 rounds up", '/', {2}, {3}, {false, -64, 0xAAAAAAAAAAAAAAABu}},
    {"1 / 7 rounds down", '/', {1}, {7}, {false, -66, 0x9249249249249249u}},
    {"-1 / 3", '/', {-1}, {3}, {true, -65, 0xAAAAAAAAAAAAAAABu}},
    {"1 / -3", '/', {1}, {-3}, {true, -65, 0xAAAAAAAAAAAAAAABu}},
    {"0 / 7", '/', {0}, {7}, {false, 0, 0x0000000000000000u}},
    {"W = 1", '/', {123456789}, {1}, {false, -37, 0xEB79A2A000000000u}},
    {"2^62 + 1 over 3", '/', {k62 + 1}, {3}, {false, -3, 0xAAAAAAAAAAAAAAADu}},
    {"largest over one less", '/', {kMax}, {kMax - 1}, {false, -63, 0x8000000000000001u}},
    {"one less over largest", '/', {kMax - 1}, {kMax}, {false, -64, 0xFFFFFFFFFFFFFFFEu}},
    {"1 over largest", '/', {1}, {kMax}, {false, -126, 0x8000000000000001u}},
    {"mean of 2^31 - 1 pixels", '/', {255 * k31 - 1}, {k31}, {false, -56, 0xFEFFFFFFFE000000u}},
    {"rounded over rounded", '/', {1, 3}, {2, 3}, {false, -64, 0x8000000000000000u}},
    {"tie, even below",
     '*',
     {(std::int64_t{1} << 33) + 2},
     {(std::int64_t{1} << 32) + 1},
     {false, 2, 0x8000000100000000u}},
    {"tie, even above",
     '*',
     {(std::int64_t{1} << 33) + 2},
     {(std::int64_t{1} << 32) + 3},
     {false, 2, 0x8000000200000002u}},
    {"carry into the next power of two",
     '*',
     {(std::int64_t{1} << 40) - 1},
     {(std::int64_t{1} << 40) + 1},
     {false, 17, 0x8000000000000000u}},
    {"square of 1 / 3", '*', {1, 3}, {1, 3}, {false, -67, 0xE38E38E38E38E38Fu}},
    {"square of (2^62 + 1) / 3", '*', {k62 + 1, 3}, {k62 + 1, 3}, {false, 57, 0xE38E38E38E38E394u}},
    {"largest squared", '*', {kMax}, {kMax}, {false, 62, 0xFFFFFFFFFFFFFFFCu}},
    {"1 / 3 times 3", '*', {1, 3}, {3}, {false, -63, 0x8000000000000000u}},
    {"times 4", '*', {1, 3}, {4}, {false, -63, 0xAAAAAAAAAAAAAAABu}},
    {"times 2, negative", '*', {-2, 3}, {2}, {true, -63, 0xAAAAAAAAAAAAAAABu}},
    {"negative times 3", '*', {-1, 3}, {3}, {true, -63, 0x8000000000000000u}},
    {"zero times 3", '*', {0}, {3}, {false, 0, 0x0000000000000000u}},
    {"equal values give zero", '-', {1, 3}, {1, 3}, {false, 0, 0x0000000000000000u}},
    {"negative result", '-', {1, 3}, {2, 3}, {true, -65, 0xAAAAAAAAAAAAAAABu}},
    {"mean square less square", '-', {112537, 9}, {885, 9, 0, true}, {false, -52, 0xB12AAAAAAAAAAAA8u}},
    {"mean square less square, negative", '-', {k62 + 1, 3}, {k62 + 1, 3, 0, true}, {true, 57, 0xE38E38E38E38E389u}},
    {"far apart", '-', {k62}, {1, 3}, {false, -2, 0xFFFFFFFFFFFFFFFFu}},
    {"half a unit below one ties to one", '-', {1}, {1, 1, -65}, {false, -63, 0x8000000000000000u}},
    {"just over half a unit below one", '-', {1}, {k62 + 1, 1, -127}, {false, -64, 0xFFFFFFFFFFFFFFFFu}},
    {"three quarters of a unit below one", '-', {1}, {3, 1, -66}, {false, -64, 0xFFFFFFFFFFFFFFFFu}},
    {"beyond the last bit", '-', {1}, {1, 1, -200}, {false, -63, 0x8000000000000000u}},
    {"beyond the last bit of 3", '-', {3}, {1, 3, -200}, {false, -62, 0xC000000000000000u}},
    {"larger subtrahend", '-', {1, 3}, {k62}, {true, -2, 0xFFFFFFFFFFFFFFFFu}},
    {"different signs add", '-', {1, 3}, {-2, 3}, {false, -63, 0x8000000000000000u}},
    {"different signs, larger subtrahend", '-', {1, 3}, {-k62, 7}, {false, -4, 0x924924924924924Eu}},
    {"different signs, a sum past 2^63", '-', {kMax}, {-kMax}, {false, 0, 0xFFFFFFFFFFFFFFFEu}},
    {"negative less negative", '-', {-1, 3}, {-2, 3}, {false, -65, 0xAAAAAAAAAAAAAAABu}},
    {"zero less a value", '-', {0}, {1, 3}, {true, -65, 0xAAAAAAAAAAAAAAABu}},
    {"a value less zero", '-', {-1, 3}, {0}, {true, -65, 0xAAAAAAAAAAAAAAABu}},
    {"mean square less square, rounded below zero",
     '-',
     {9000000006350722890, 101},
     {30149626874, 101, 0, true},
     {true, -70, 0x8000000000000000u}},
};

// order is the sign of a compared with b, as a plain number, so the long double test can use it
// too.
struct CompareCase {
    const char* name;
    Operand a;
    Operand b;
    int order;  // a < b, a == b, a > b: -1, 0, 1
};

// The last bits matter here. A third and 2 / 6 round to the same value and must be equal, while 1
// and 1 + 2^-62 must stay apart.
const std::vector<CompareCase> kCompareCases = {
    {"zero, zero", {0}, {0, 5}, 0},
    {"zero, negative", {0}, {-1, 3}, 1},
    {"negative, zero", {-1, 1, -200}, {0}, -1},
    {"negatives", {-1, 3}, {-1, 1, -2}, -1},
    {"positives, exponents differ", {1, 3}, {1, 1, -2}, 1},
    {"positives, significands differ", {kMax}, {kMax - 1}, 1},
    {"equal after rounding", {1, 3}, {2, 6}, 0},
    {"one, just above one", {1}, {k62 + 1, 1, -62}, -1},
    {"squares of negatives", {-1, 3, 0, true}, {1, 3, 0, true}, 0},
};

struct ChannelCase {
    const char* name;
    std::int64_t w;
    std::array<std::int64_t, 3> s;
    std::array<std::int64_t, 3> q;
    int channel;
};

// In the last case one pixel has green 254 instead of 255, which lowers the sum by 1 and the
// squares by 65025 - 64516 = 509. Red has no variance at all, so this single pixel must still be
// enough to make green win. In the case rounded below zero, green and blue are both zero, and the
// tie goes to green as the earlier channel.
const std::vector<ChannelCase> kChannelCases = {
    {"one pixel: no variance, red first", 1, {10, 20, 30}, {100, 400, 900}, 0},
    {"red", 2, {255, 0, 0}, {65025, 0, 0}, 0},
    {"green", 2, {0, 255, 0}, {0, 65025, 0}, 1},
    {"blue", 2, {0, 0, 255}, {0, 0, 65025}, 2},
    {"red and green tie exactly", 4, {192, 288, 160}, {18432, 27648, 17408}, 0},
    // Ties in exact arithmetic that rounding breaks; red would divide in exact arithmetic.
    {"red and green tie, rounding makes green larger", 3, {355, 423, 466}, {68747, 79697, 81406}, 1},
    {"red and green tie, rounding makes green larger, six pixels", 6, {604, 636, 374}, {80360, 82084, 28202}, 1},
    {"red and blue tie, rounding makes blue larger", 5, {537, 567, 661}, {80645, 65045, 121841}, 2},
    // Where double precision would pick blue and green.
    {"red, not blue as in double", 10, {542, 1802, 1346}, {61578, 325366, 229474}, 0},
    {"red, not green as in double", 15, {2315, 1905, 3314}, {432655, 298465, 745100}, 0},
    // Red's variance is 14 / 101^2, above zero, but comes out below it; green's and blue's are zero.
    {"a variance rounded below zero", 101, {30149626874, 505, 707}, {9000000006350722890, 2525, 4949}, 1},
    {"sums near 2^62, all below zero", 3, {k62 + 1, k62 - 1, k62}, {1, 2, 3}, 2},
    {"sums near 2^62", k31, {k62 - 1, k62 / 2, 12345}, {k62 + 12345, k62 - 1, k62 / 3}, 2},
    {"largest picture, one pixel off white",
     k31,
     {255 * k31, 255 * k31 - 1, 0},
     {65025 * k31, 65025 * k31 - 509, 0},
     1},
};

TEST(Extended80, Operations) {
    for (const OpCase& c : kOpCases) {
        SCOPED_TRACE(c.name);
        // Equality here means the same sign, exponent and significand, so an error in the last bit
        // fails the case.
        EXPECT_EQ(Apply(c.op, Soft(c.a), Soft(c.b)), c.expected);
    }
    for (const CompareCase& c : kCompareCases) {
        SCOPED_TRACE(c.name);
        const std::strong_ordering order = Soft(c.a) <=> Soft(c.b);
        // Turns the ordering into -1, 0 or 1 to match the table.
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order);
        // The choice of channel rests on >=, so it is checked separately, including the case of
        // equal values.
        EXPECT_EQ(Soft(c.a) >= Soft(c.b), c.order >= 0);
    }
}

TEST(Extended80, WidestChannel) {
    for (const ChannelCase& c : kChannelCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(px::WidestChannel(c.w, c.s, c.q), c.channel);
    }
}

// A long double's sign, exponent and 64-bit significand, where long double is x87's format.
TExtended80 Fields(long double x) {
    // A negative zero also compares equal to 0 and so comes back without its sign, the form in
    // which the tables hold zero.
    if (x == 0) return {};
    int exponent = 0;
    // frexp gives a fraction from 0.5 up to but not including 1. Multiplied by 2^64 it becomes a
    // whole number with its top bit set, exact for a 64-bit significand, and the exponent drops by
    // 64 to make up for it. For 1 the fraction is 0.5 and the exponent 1, which gives 2^63 x
    // 2^-63.
    const long double fraction = std::frexp(x, &exponent);
    return {fraction < 0, exponent - 64, static_cast<std::uint64_t>(std::ldexp(std::fabs(fraction), 64))};
}

// How the quantiser picked the channel in native long double.
int NativeWidestChannel(std::int64_t w, const std::array<std::int64_t, 3>& s, const std::array<std::int64_t, 3>& q) {
    // The weights of red, green and blue. With equal variances green divides first, then red, then
    // blue.
    constexpr std::array<long double, 3> kWeights = {3.0L, 4.0L, 2.0L};
    const long double weight = static_cast<long double>(w);
    std::array<long double, 3> weighted{};
    for (int c = 0; c < 3; ++c) {
        const long double mean = static_cast<long double>(s[c]) / weight;
        const long double meanSquare = static_cast<long double>(q[c]) / weight;
        // Each step rounds to 64 bits, and the tables hold cases that depend on it. Another
        // formula for the same variance, such as one that multiplies by the weight first, could
        // settle a near tie differently.
        weighted[c] = (meanSquare - mean * mean) * kWeights[c];
    }
    // With >= the earlier channel wins a tie: red over green and blue, green over blue.
    return weighted[0] >= weighted[1] && weighted[0] >= weighted[2] ? 0 : weighted[1] >= weighted[2] ? 1 : 2;
}

// Every case above and many drawn at random, against the x87 unit: integers of every length,
// sparse ones whose products tie, near-equal ones that cancel, scales far apart; sums of pixels
// as the quantiser makes them, and sums near 2^62 that no picture makes.
TEST(Extended80, MatchesNativeLongDouble) {
    // Where long double is plain double it has 53 bits, and quadruple precision has 113. Neither
    // rounds where x87 does, so a comparison would fail without any error in the integers.
    if (std::numeric_limits<long double>::digits != 64)
        GTEST_SKIP() << "long double has " << std::numeric_limits<long double>::digits
                     << " significand bits here, not x87's 64: no 80-bit long double to compare with "
                        "(WebAssembly has none)";
    // The tables are checked first, so their expected values are themselves confirmed by the
    // processor before the random part starts.
    for (const OpCase& c : kOpCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fields(Apply(c.op, Native(c.a), Native(c.b))), c.expected);
    }
    for (const CompareCase& c : kCompareCases) {
        SCOPED_TRACE(c.name);
        const long double a = Native(c.a);
        const long double b = Native(c.b);
        EXPECT_EQ(a < b ? -1 : a > b ? 1 : 0, c.order);
    }
    for (const ChannelCase& c : kChannelCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NativeWidestChannel(c.w, c.s, c.q), c.channel);
    }

    // The seed is fixed and the standard defines the generator's output, so a failure can be
    // repeated.
    std::mt19937_64 random(20261218);
    // n must not be zero. Results run from 0 to n - 1.
    const auto below = [&](std::uint64_t n) { return random() % n; };
    // An integer of 0 to 63 bits, or of one to three bits set; either sign when asked.
    const auto sparse = [&] {
        std::uint64_t v = 0;
        // The bits drawn are 0 to 62, so the value stays positive as a signed number. The same bit
        // may come up twice, which leaves fewer bits set.
        for (std::uint64_t k = 1 + below(3); k > 0; --k) v |= std::uint64_t{1} << below(63);
        return static_cast<std::int64_t>(v);
    };
    const auto integer = [&](bool signs) {
        // One draw in four is sparse. The others shift a random word right by 1 to 63 places,
        // which favours no length and keeps the sign bit clear; a few are zero. The most negative
        // integer cannot occur, so the negation below cannot overflow.
        const std::int64_t n =
            below(4) == 0 ? sparse() : static_cast<std::int64_t>(below(64) == 0 ? 0 : random() >> (1 + below(63)));
        return signs && below(2) == 0 ? -n : n;
    };
    const auto operand = [&] {
        // One operand in four is squared. Values in a braced list are evaluated from left to
        // right, which keeps the sequence of draws fixed.
        Operand o{integer(true), 1, 0, below(4) == 0};
        // The divisor is at least 1, since integer() may return zero.
        if (below(2) == 0) o.d = std::max<std::int64_t>(1, integer(false));
        // From -80 to 80. Even squared and multiplied, such values stay far inside x87's exponent
        // range, so no result overflows or loses bits to underflow.
        if (below(4) == 0) o.scale = static_cast<int>(below(161)) - 80;
        return o;
    };
    int mismatches = 0;
    const auto report = [&](const char* what, const Operand& a, const Operand& b) {
        // Only the first ten mismatches are printed, but all are counted, so the final check still
        // fails without flooding the log.
        if (++mismatches > 10) return;
        ADD_FAILURE() << what << " of " << a.n << "/" << a.d << " x 2^" << a.scale << (a.squared ? " squared" : "")
                      << " and " << b.n << "/" << b.d << " x 2^" << b.scale << (b.squared ? " squared" : "");
    };
    const auto check = [&](const TExtended80& soft, long double native, const char* what, const Operand& a,
                           const Operand& b) {
        // Fields are compared and not values, and the message is put together only when they
        // differ.
        if (soft != Fields(native))
            report((std::string(what) + ": " + testing::PrintToString(soft) + ", x87 " +
                    testing::PrintToString(Fields(native)))
                       .c_str(),
                   a, b);
    };
    constexpr int kDraws = 150000;
    for (int i = 0; i < kDraws; ++i) {
        Operand a = operand();
        Operand b = operand();
        if (below(4) == 0) {
            // Clears the lowest bit of a.n and adds -1, 0 or 1, so 7 gives 5, 6 or 7. Divisor,
            // scale and squaring stay the same, which makes the difference lose nearly all its
            // leading bits.
            b = {a.n / 2 * 2 + static_cast<std::int64_t>(below(3)) - 1, a.d, a.scale, a.squared};
        } else if (below(3) == 0) {
            // A power of two and a value near half a unit in its last place, whose lowest bits are lost
            // when lined up with it and decide a tie.
            const int top = static_cast<int>(below(63));
            // Squaring falls back to false for both operands here, which keeps a an exact power of
            // two.
            a = {std::int64_t{1} << top, 1, a.scale};
            // The value is about 2^62 x 2^(top + scale - 127), or 2^-65 times a: half the spacing
            // of the numbers just below a. The last draw moves it by up to two powers of two
            // either way, and the extra low bit puts it slightly above the exact half.
            b = {k62 | std::int64_t{1} << below(8), 1, top + a.scale - 127 + static_cast<int>(below(5)) - 2};
            // With a negative b the difference becomes a sum, which tests rounding just above the
            // power of two, where the spacing is twice as wide.
            if (below(2) == 0) b.n = -b.n;
        }
        // b is the divisor of the quotient below. a may still be zero.
        if (b.n == 0) b.n = 1;
        const TExtended80 x = Soft(a);
        const TExtended80 y = Soft(b);
        const long double nx = Native(a);
        const long double ny = Native(b);
        check(x, nx, "value", a, b);
        check(x / y, nx / ny, "quotient", a, b);
        check(x * y, nx * ny, "product", a, b);
        check(x - y, nx - ny, "difference", a, b);
        // Follows the shape of the channel choice, where a rounded difference is multiplied by a
        // small weight and rounded again.
        check((x - y) * TExtended80::FromInt(3), (nx - ny) * 3.0L, "difference x 3", a, b);
        // Asked in both directions, so equality that holds on one side only is noticed as well.
        if ((x >= y) != (nx >= ny) || (y >= x) != (ny >= nx)) report("comparison", a, b);
    }
    // Sums of a few colours near one another, each weighing up to 3 or up to a million pixels.
    for (int i = 0; i < kDraws / 2; ++i) {
        std::int64_t w = 0;
        std::array<std::int64_t, 3> s{}, q{};
        // The low three bytes are the common starting colour of the three channels.
        const std::uint64_t base = random();
        const std::uint64_t wide = below(3);
        // One time in three wide is 0 and the spread 1, so all the colours drawn are the same. The
        // variance is then exactly zero, and whatever is left comes from rounding. Otherwise the
        // spread is at most 199.
        const std::uint64_t spread = 1 + wide * below(100);
        // Light weights on even rounds, heavy ones on odd rounds.
        const std::uint64_t most = i % 2 == 0 ? 3 : 1000000;
        for (std::uint64_t k = 1 + below(6); k > 0; --k) {
            const auto weight = static_cast<std::int64_t>(1 + below(most));
            w += weight;
            for (int c = 0; c < 3; ++c) {
                // The mask wraps a value past 255 round to the dark end, so a channel stays in its
                // byte but may also span nearly the whole range.
                const auto v = static_cast<std::int64_t>(((base >> (8 * c)) + below(spread)) & 255);
                // At most six colours of a million pixels each, so the sums of squares stay below
                // 4 x 10^11, far from overflow.
                s[c] += weight * v;
                q[c] += weight * v * v;
            }
        }
        // The counter goes up only when the two choices differ, because && stops at the first
        // false part. The limit of ten messages is shared with the checks above.
        if (px::WidestChannel(w, s, q) != NativeWidestChannel(w, s, q) && ++mismatches <= 10)
            ADD_FAILURE() << "channel of w " << w << " s " << s[0] << " " << s[1] << " " << s[2] << " q " << q[0] << " "
                          << q[1] << " " << q[2];
    }
    for (int i = 0; i < kDraws / 4; ++i) {
        // From 1 to 2^31 - 1, so the division below is never by zero.
        const std::int64_t w = 1 + integer(false) % k31;
        std::array<std::int64_t, 3> s{}, q{};
        for (int c = 0; c < 3; ++c) {
            // The two sums are drawn independently, so the mean square is often smaller than the
            // squared mean and negative variances get compared too.
            s[c] = integer(false);
            q[c] = integer(false);
        }
        if (px::WidestChannel(w, s, q) != NativeWidestChannel(w, s, q) && ++mismatches <= 10)
            ADD_FAILURE() << "channel of w " << w << " s " << s[0] << " " << s[1] << " " << s[2] << " q " << q[0] << " "
                          << q[1] << " " << q[2];
    }
    // The one check that fails for the random part as a whole, including mismatches that were not
    // printed.
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
