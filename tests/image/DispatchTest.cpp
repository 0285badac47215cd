#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <typeindex>
#include <vector>

#include "image/PxDIB.h"
#include "platform/SectionMemory.h"
#include "platform/Streams.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::Raises;
using pxtest::Load;
using pxtest::BitsOf;
using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::Rows;

// The colour shown at (x, y), whatever the depth.
px::TColor ColorAt(const px::TPxDIB& dib, std::int32_t x, std::int32_t y) {
    const std::uint32_t value = dib.GetPixels(x, y);
    if (dib.InternalDIB->DIBInfos.BitmapInfo.bmiHeader.biBitCount == 24) return value;
    const px::RGBQUAD& q = dib.InternalDIB->DIBInfos.BitmapInfo.bmiColors[value];
    return q.rgbRed | q.rgbGreen << 8 | static_cast<std::uint32_t>(q.rgbBlue) << 16;
}

std::vector<std::uint32_t> Colors(int count) {
    std::vector<std::uint32_t> colors;
    for (int i = 0; i < count; ++i) colors.push_back(static_cast<std::uint32_t>(0x102030 + 0x0A0B0C * i));
    return colors;
}

struct ChangeCounter {
    explicit ChangeCounter(px::TPxDIB& dib) {
        dib.OnChange = [this](px::TObject*) { ++count; };
    }
    int count = 0;
};

// Each RLE image holds the same pixels as its uncompressed twin.
const Bytes kOneBit = BuildBmp(
    {.width = 3, .height = 2, .bitCount = 1, .colors = {0x102030, 0xA0B0C0}, .pixels = Rows(1, {{1, 0, 1}, {0, 1, 1}})});
const Bytes kFourBit =
    BuildBmp({.width = 3, .height = 2, .bitCount = 4, .colors = Colors(16), .pixels = Rows(4, {{1, 2, 15}, {0, 7, 3}})});
const Bytes kFourBitRle = BuildBmp({.width = 3, .height = 2, .bitCount = 4, .compression = px::BI_RLE4,
                                    .colors = Colors(16), .pixels = {0, 3, 0x12, 0xF0, 0, 0, 2, 0x07, 1, 0x30, 0, 1}});
const Bytes kEightBit = BuildBmp({.width = 3, .height = 2, .bitCount = 8, .clrUsed = 8, .colors = Colors(8),
                                  .pixels = Rows(8, {{7, 0, 5}, {2, 2, 6}})});
const Bytes kEightBitRle =
    BuildBmp({.width = 3, .height = 2, .bitCount = 8, .compression = px::BI_RLE8, .clrUsed = 8, .colors = Colors(8),
              .pixels = {0, 3, 7, 0, 5, 0, 0, 0, 2, 2, 1, 6, 0, 1}});
const Bytes kTrueColor = BuildBmp({.width = 2, .pixels = Rows(24, {{0x102030, 0x405060}})});

TEST(Dispatch, RoutesOfDecodersAndExpansions) {
    struct Case {
        const char* name;
        const Bytes& file;
        const Bytes& twin;
        px::TPxPixelFormat target;
    };
    const std::vector<Case> cases = {
        {"1 to 4", kOneBit, kOneBit, px::pxPf4Bit},
        {"1 to 8", kOneBit, kOneBit, px::pxPf8Bit},
        {"1 to 24", kOneBit, kOneBit, px::pxPf24Bit},
        {"4 to 8", kFourBit, kFourBit, px::pxPf8Bit},
        {"4 to 24", kFourBit, kFourBit, px::pxPf24Bit},
        {"RLE4 to 4", kFourBitRle, kFourBit, px::pxPf4Bit},
        {"RLE4 to 8", kFourBitRle, kFourBit, px::pxPf8Bit},
        {"RLE4 to 24", kFourBitRle, kFourBit, px::pxPf24Bit},
        {"8 to 24", kEightBit, kEightBit, px::pxPf24Bit},
        {"RLE8 to 8", kEightBitRle, kEightBit, px::pxPf8Bit},
        {"RLE8 to 24", kEightBitRle, kEightBit, px::pxPf24Bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxDIB dib;
        px::TPxDIB twin;
        Load(dib, c.file);
        Load(twin, c.twin);
        px::TPxInternalDIB& store = *dib.InternalDIB;
        store.PaletteModified = false;
        const std::size_t sections = px::OpenSectionCount();

        store.SetPixelsFormat(c.target, px::pxCmLow, 0, {});

        EXPECT_EQ(store.GetPixelFormat(), c.target);
        EXPECT_TRUE(store.PaletteModified);
        // The old buffer and every intermediate one are gone.
        EXPECT_EQ(px::OpenSectionCount(), sections);
        ASSERT_EQ(dib.GetWidth(), 3);
        ASSERT_EQ(dib.GetHeight(), 2);
        for (std::int32_t y = 0; y < 2; ++y)
            for (std::int32_t x = 0; x < 3; ++x) EXPECT_EQ(ColorAt(dib, x, y), ColorAt(twin, x, y)) << x << "," << y;
    }
}

TEST(Dispatch, FailuresLeaveTheStoreAsItWas) {
    struct Case {
        std::string name;
        Bytes file;
        px::TPxPixelFormat request;
        px::TPxConvertMode mode;
        std::type_index type;
        std::string message;
    };
    const std::type_index assert = typeid(px::EPxDIBAssert);
    const std::string formatError = "TPxIntenalDIB.SetPixelsFormat: PixelFormat Error";
    const auto unknownMode = static_cast<px::TPxConvertMode>(2);
    std::vector<Case> cases = {
        {"request above the last", kEightBit, static_cast<px::TPxPixelFormat>(8), px::pxCmLow, assert, formatError},
        {"request the current format", kEightBit, px::pxPf8Bit, px::pxCmLow, assert, formatError},
        {"24 to 8, unknown mode", kTrueColor, px::pxPf8Bit, unknownMode, assert, formatError},
        {"24 to 4, unknown mode", kTrueColor, px::pxPf4Bit, unknownMode, assert, formatError},
        {"24 to RLE8, unknown mode", kTrueColor, px::pxPf8BitRLE, unknownMode, assert, formatError},
        {"24 to RLE4, unknown mode", kTrueColor, px::pxPf4BitRLE, unknownMode, assert, formatError},
        // No quantiser on this route, so the mode is not looked at.
        {"24 to 1, unknown mode", kTrueColor, px::pxPf1Bit, unknownMode, typeid(px::EPxDIBBadDIBType),
         "ConvertTrueColorTo1BitRGB: Conversion is not Available"},
        // Later stages fail after earlier ones made buffers.
        {"RLE8 to RLE4", kEightBitRle, px::pxPf4BitRLE, px::pxCmLow, typeid(px::EPxDIBBadDIBType),
         "Convert8BitRGBTo4BitRGB: Conversion is not Available"},
        {"RLE4 to RLE8", kFourBitRle, px::pxPf8BitRLE, px::pxCmLow, typeid(px::EPxDIBBadDIBType),
         "Convert8BitRGBTo8BitRLE: Conversion is not Available"},
        {"bad RLE8 to 24", BuildBmp({.width = 2, .height = 2, .bitCount = 8, .compression = px::BI_RLE8,
                                     .clrUsed = 1, .colors = {0}, .pixels = {0, 2, 0, 2, 1, 7}}),
         px::pxPf24Bit, px::pxCmLow, typeid(px::EPxDIBInvalidDIB), "Convert8BitRLETo8BitRGB: Bad RLE Data 4"},
    };
    const Bytes unclassified = BuildBmp(
        {.bitCount = 8, .compression = px::BI_RLE4, .clrUsed = 1, .colors = {0}, .pixels = {0, 1}});
    for (int request = px::pxPf1Bit; request <= px::pxPfHalftoneBW; ++request)
        cases.push_back({"8 bits with RLE4 compression, request " + std::to_string(request), unclassified,
                         static_cast<px::TPxPixelFormat>(request), px::pxCmLow, typeid(px::EPxDIBInvalidDIB),
                         "TPxInternalDIB.GetPixelFormat: Invalid DIB(8Bit)"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxDIB dib;
        Load(dib, c.file);
        px::TPxInternalDIB& store = *dib.InternalDIB;
        const std::uint8_t* bits = store.DIBInfos.Bits;
        const Bytes pixels = BitsOf(store);
        const px::TPxBitmapInfo info = store.DIBInfos.BitmapInfo;
        const std::size_t sections = px::OpenSectionCount();

        EXPECT_TRUE(Raises([&] { store.SetPixelsFormat(c.request, c.mode, 0, {}); }, c.type, c.message));

        EXPECT_EQ(px::OpenSectionCount(), sections);
        EXPECT_EQ(store.DIBInfos.Bits, bits);
        EXPECT_EQ(BitsOf(store), pixels);
        EXPECT_EQ(std::memcmp(&store.DIBInfos.BitmapInfo, &info, sizeof info), 0);
    }
}

TEST(Dispatch, SharedStoreConvertsOnlyTheCallersCopy) {
    px::TPxDIB a;
    px::TPxDIB b;
    Load(a, kEightBit);
    b.ReleaseInternalDIB();
    b.InternalDIB = a.InternalDIB;
    ++a.InternalDIB->RefCount;
    px::TPxInternalDIB* shared = a.InternalDIB;
    a.PaletteModified = false;
    ChangeCounter changesA(a);
    ChangeCounter changesB(b);
    const std::size_t sections = px::OpenSectionCount();

    a.SetPixelFormat(px::pxPf24Bit);

    EXPECT_NE(a.InternalDIB, shared);
    EXPECT_EQ(b.InternalDIB, shared);
    EXPECT_EQ(a.InternalDIB->RefCount, 1);
    EXPECT_EQ(b.InternalDIB->RefCount, 1);
    EXPECT_EQ(a.GetPixelFormat(), px::pxPf24Bit);
    EXPECT_EQ(b.GetPixelFormat(), px::pxPf8Bit);
    EXPECT_TRUE(a.PaletteModified);
    EXPECT_EQ(changesA.count, 1);
    EXPECT_EQ(changesB.count, 0);
    EXPECT_EQ(px::OpenSectionCount(), sections + 1);
    EXPECT_EQ(ColorAt(a, 0, 0), ColorAt(b, 0, 0));
    EXPECT_EQ(b.GetPixels(0, 0), 2u);
}

TEST(Dispatch, ProgressIsAnnouncedForColourReductionsOnly) {
    struct Report {
        px::TProgressStage stage;
        int percent;
        bool redraw;
        std::string msg;
    };
    std::vector<Report> reports;
    const auto record = [&](px::TObject*, px::TProgressStage stage, std::uint8_t percent, bool redraw,
                            const px::TRect&, const std::string& msg) {
        reports.push_back({stage, percent, redraw, msg});
    };

    px::TPxDIB plain;
    Load(plain, kEightBit);
    plain.OnProgress = record;
    plain.SetPixelFormat(px::pxPf24Bit);
    EXPECT_TRUE(reports.empty());

    // The quantiser is missing, yet the ending is still reported; the image and OnChange are untouched.
    px::TPxDIB rle;
    Load(rle, kEightBitRle);
    rle.OnProgress = record;
    ChangeCounter changes(rle);
    EXPECT_TRUE(Raises([&] { rle.SetPixelFormat(px::pxPf4Bit); }, typeid(px::EPxDIBBadDIBType),
                       "Convert8BitRGBTo4BitRGB: Conversion is not Available"));
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(rle.GetPixelFormat(), px::pxPf8BitRLE);
    EXPECT_EQ(rle.ProgressMax, 16);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].stage, px::TProgressStage::psStarting);
    EXPECT_EQ(reports[0].percent, 0);
    EXPECT_FALSE(reports[0].redraw);
    EXPECT_EQ(reports[1].stage, px::TProgressStage::psEnding);
    EXPECT_EQ(reports[1].percent, 100);
    EXPECT_TRUE(reports[1].redraw);
    for (const Report& r : reports) EXPECT_EQ(r.msg, "PixelFormat 8BitRLE -> 4Bit");
}

}  // namespace
