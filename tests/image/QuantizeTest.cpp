#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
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
using pxtest::Load;
using pxtest::Raises;
using pxtest::Rows;

using Routine = void (*)(const px::TPxDIBInfos&, px::TPxDIBInfos&, const px::TNotifyEvent&);
using Colors = std::vector<std::uint32_t>;  // 0xRRGGBB

struct NamedRoutine {
    const char* name;
    Routine routine;
    int bits;
};

const NamedRoutine kLow8{"ConvertTrueColorTo8BitRGBLow", px::ConvertTrueColorTo8BitRGBLow, 8};
const NamedRoutine kLow4{"ConvertTrueColorTo4BitRGBLow", px::ConvertTrueColorTo4BitRGBLow, 4};
const NamedRoutine kHigh8{"ConvertTrueColorTo8BitRGBHigh", px::ConvertTrueColorTo8BitRGBHigh, 8};
const NamedRoutine kHigh4{"ConvertTrueColorTo4BitRGBHigh", px::ConvertTrueColorTo4BitRGBHigh, 4};
const NamedRoutine k8To4{"Convert8BitRGBTo4BitRGB", px::Convert8BitRGBTo4BitRGB, 4};
const std::vector<NamedRoutine> kTrueColorRoutines = {kLow8, kLow4, kHigh8, kHigh4};

// What the source holds in every colour slot it does not use; the reserved byte shows a slot
// that was rewritten.
px::RGBQUAD Filler(int slot) {
    return {static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(255 - slot), static_cast<std::uint8_t>(slot / 2),
            0x5A};
}

void LoadWithFiller(px::TPxInternalDIB& store, const BmpSpec& spec) {
    Load(store, spec);
    px::TPxBitmapInfo& info = store.DIBInfos.BitmapInfo;
    for (int slot = static_cast<int>(info.bmiHeader.biClrUsed); slot < px::kPxColorSlots; ++slot)
        info.bmiColors[slot] = Filler(slot);
}

struct Outcome {
    Bytes bits;
    px::TPxBitmapInfo info;
    int progressCalls = 0;
};

// Runs the routine, takes the result apart and releases it; checks that only the result's
// buffer was made and that the source did not change.
Outcome Quantise(const NamedRoutine& r, const px::TPxInternalDIB& store) {
    const Bytes sourceBits(store.DIBInfos.Bits, store.DIBInfos.Bits + store.DIBInfos.BitsSize);
    const px::TPxBitmapInfo sourceInfo = store.DIBInfos.BitmapInfo;
    const std::size_t sections = px::OpenSectionCount();
    Outcome out;
    px::TPxDIBInfos dest{};
    r.routine(store.DIBInfos, dest, [&](px::TObject* sender) {
        EXPECT_EQ(sender, nullptr);
        ++out.progressCalls;
    });
    EXPECT_EQ(px::OpenSectionCount(), sections + 1);
    out.bits.assign(dest.Bits, dest.Bits + dest.BitsSize);
    out.info = dest.BitmapInfo;
    px::ReleaseFileMap(dest.FileMap, dest.Bits);
    EXPECT_EQ(px::OpenSectionCount(), sections);
    EXPECT_EQ(Bytes(store.DIBInfos.Bits, store.DIBInfos.Bits + store.DIBInfos.BitsSize), sourceBits);
    EXPECT_EQ(std::memcmp(&store.DIBInfos.BitmapInfo, &sourceInfo, sizeof sourceInfo), 0);
    return out;
}

Colors PaletteOf(const px::TPxBitmapInfo& info) {
    Colors colors;
    for (std::uint32_t i = 0; i < info.bmiHeader.biClrUsed && i < px::kPxMaxColors; ++i) {
        const px::RGBQUAD& q = info.bmiColors[i];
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
    EXPECT_EQ(h.biHeight, s.biHeight);
    EXPECT_EQ(h.biPlanes, s.biPlanes);
    EXPECT_EQ(h.biBitCount, bits);
    EXPECT_EQ(h.biCompression, px::BI_RGB);
    EXPECT_EQ(h.biSizeImage, 0u);
    EXPECT_EQ(h.biXPelsPerMeter, s.biXPelsPerMeter);
    EXPECT_EQ(h.biYPelsPerMeter, s.biYPelsPerMeter);
    EXPECT_EQ(h.biClrImportant, s.biClrImportant);
    EXPECT_EQ(h.biClrUsed, palette.size());
    EXPECT_EQ(PaletteOf(out.info), palette);
    const px::RGBQUAD* source = store.DIBInfos.BitmapInfo.bmiColors;
    for (int slot = static_cast<int>(palette.size()); slot < px::kPxColorSlots; ++slot)
        EXPECT_EQ(std::memcmp(&out.info.bmiColors[slot], &source[slot], sizeof(px::RGBQUAD)), 0) << "slot " << slot;
    EXPECT_EQ(out.bits, pixels);
    EXPECT_EQ(out.progressCalls, 1 << bits);
}

Bytes TrueColor(const std::vector<std::uint32_t>& pixels) { return Rows(24, {pixels}); }

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;

// Red-only images whose division leaves 2 and 3 (or 3 and 4) together at depth 4: every level
// splits off the largest value alone.
const std::vector<std::uint32_t> kHalfDown = {0x020000, 0x030000, 0x040000, 0x070000, 0x130000, 0x4F0000};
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
    const Bytes allZero(8, 0);
    // Odd width: the last byte of each 4-bit row keeps a zero low nibble.
    const BmpSpec blackWhite{
        .width = 3, .height = 2, .pixels = Rows(24, {{kWhite, kBlack, kBlack}, {kBlack, kWhite, kBlack}})};
    BmpSpec blackWhiteTopDown = blackWhite;
    blackWhiteTopDown.height = -2;
    // Slot order does not decide the palette order.
    const BmpSpec blackWhite8{.width = 3,
                              .height = 2,
                              .bitCount = 8,
                              .clrUsed = 3,
                              .colors = {kBlack, 0x777777, kWhite},
                              .pixels = Rows(8, {{2, 0, 0}, {0, 2, 0}})};
    const Bytes blackWhite8Bits = {0, 1, 1, 0, 1, 0, 1, 0};
    const Bytes blackWhite4Bits = {0x01, 0x10, 0, 0, 0x10, 0x10, 0, 0};
    const Colors whiteBlack = {kWhite, kBlack};
    // The same red values as palette slots, each used once.
    const BmpSpec halfDown8{
        .width = 6, .bitCount = 8, .clrUsed = 6, .colors = kHalfDown, .pixels = Rows(8, {{0, 1, 2, 3, 4, 5}})};
    const BmpSpec halfUp8{
        .width = 6, .bitCount = 8, .clrUsed = 6, .colors = kHalfUp, .pixels = Rows(8, {{0, 1, 2, 3, 4, 5}})};
    const Bytes halfBits = {0x44, 0x32, 0x10, 0};
    // Red 8 and red 9 share a cell whose colour is rounded down to red 8.
    const BmpSpec sharedCell{.width = 2, .pixels = TrueColor({0x080000, 0x090000})};
    // Slot 200 lies beyond biClrUsed and holds the filler (red 100, green 55, blue 200); slot 1
    // is used by no pixel.
    const BmpSpec beyondUsed{
        .width = 2, .bitCount = 8, .clrUsed = 2, .colors = {kBlack, kWhite}, .pixels = Rows(8, {{200, 0}})};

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
    };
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
    for (std::uint32_t i = 0; i < 40; ++i) {
        const std::uint32_t k = i % 29;  // some colours repeat
        rows[i / 8].push_back((8 * k) << 16 | (4 * (7 * k % 64)) << 8 | 8 * (13 * k % 32));
    }
    const std::vector<std::pair<NamedRoutine, NamedRoutine>> pairs = {{kLow8, kHigh8}, {kLow4, kHigh4}};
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
            EXPECT_EQ(std::memcmp(&a.info, &b.info, sizeof a.info), 0);
            EXPECT_EQ(a.progressCalls, 1 << low.bits);
            EXPECT_EQ(b.progressCalls, 1 << low.bits);
        }
    }
}

// Small pictures gather their cells apart from large ones; a picture repeated eight times over
// holds the same colours in the same proportions, so it gets the same palette and pixels.
TEST(Quantize, LowGivesTheSameResultAtEverySize) {
    const std::int32_t width = 64;
    const std::int32_t height = 32;  // well under the size where the method changes; eight times is well over
    std::vector<std::vector<std::uint32_t>> tile(height);
    std::uint32_t seed = 12345;
    for (auto& row : tile)
        for (std::int32_t x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            row.push_back(seed >> 8 & 0xFFFFFF);
        }
    std::vector<std::vector<std::uint32_t>> repeated;
    for (int i = 0; i < 8; ++i) repeated.insert(repeated.end(), tile.begin(), tile.end());
    for (const NamedRoutine& r : {kLow8, kLow4}) {
        SCOPED_TRACE(r.name);
        px::TPxInternalDIB small, large;
        LoadWithFiller(small, {.width = width, .height = height, .pixels = Rows(24, tile)});
        LoadWithFiller(large, {.width = width, .height = 8 * height, .pixels = Rows(24, repeated)});
        const Outcome a = Quantise(r, small);
        const Outcome b = Quantise(r, large);
        EXPECT_EQ(PaletteOf(a.info), PaletteOf(b.info));
        Bytes expected;
        for (int i = 0; i < 8; ++i) expected.insert(expected.end(), a.bits.begin(), a.bits.end());
        EXPECT_EQ(b.bits, expected);
    }
}

// The 24-bit routines look at the bit count only.
TEST(Quantize, TrueColourCompressionFieldIsNotChecked) {
    for (const NamedRoutine& r : kTrueColorRoutines) {
        SCOPED_TRACE(r.name);
        px::TPxInternalDIB store;
        LoadWithFiller(store, {.width = 2, .pixels = TrueColor({kBlack, kWhite})});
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
        r.routine(store.DIBInfos, dest, {});
        EXPECT_EQ(dest.BitmapInfo.bmiHeader.biClrUsed, 2u);
        px::ReleaseFileMap(dest.FileMap, dest.Bits);
    }
}

TEST(Quantize, RefusesOtherFormatsBeforeAllocating) {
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
    const std::string bad24 = ": Invalid Bitcount";
    const std::string bad8 = "Convert8BitRGBTo4BitRGB: Invalid Bitcount or Compression";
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
        const std::size_t sections = px::OpenSectionCount();
        px::TPxDIBInfos dest{};
        int calls = 0;
        EXPECT_TRUE(Raises<px::EPxDIBBadDIBType>(
            [&] { c.routine.routine(store.DIBInfos, dest, [&](px::TObject*) { ++calls; }); }, c.message));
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
                    if (++calls == 3) throw px::EAbort("stop");
                });
            },
            "stop"));
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(px::OpenSectionCount(), sections);
        EXPECT_EQ(pxtest::BitsOf(store), before);
    }
}

// Through the DIB object: the convert mode picks the method and the announced total is reached.
TEST(Quantize, ConvertModeChoosesTheMethod) {
    for (const px::TPxConvertMode mode : {px::pxCmLow, px::pxCmHigh}) {
        SCOPED_TRACE(static_cast<int>(mode));
        px::TPxDIB dib;
        Load(dib, {.width = 2, .pixels = TrueColor({0x080000, 0x090000})});
        dib.ConvertMode = mode;
        dib.SetPixelFormat(px::pxPf4Bit);
        EXPECT_EQ(dib.GetPixelFormat(), px::pxPf4Bit);
        EXPECT_EQ(dib.ProgressCount, 16);
        EXPECT_EQ(dib.ProgressMax, 16);
        const Colors expected = mode == px::pxCmLow ? Colors{0x080000} : Colors{0x090000, 0x080000};
        EXPECT_EQ(PaletteOf(dib.InternalDIB->DIBInfos.BitmapInfo), expected);
        EXPECT_EQ(dib.GetPixels(0, 0), mode == px::pxCmLow ? 0u : 1u);
        EXPECT_EQ(dib.GetPixels(1, 0), 0u);
    }
}

}  // namespace
