/*
 * Exercises pixel-format conversion on small in-memory bitmaps, at the store level through
 * SetPixelsFormat and at the DIB level through SetPixelFormat. The bitmaps are loaded afresh for
 * each case, converted, and then compared with an uncompressed twin, a snapshot of the earlier
 * state, or a second DIB that shares the store. Where open sections are counted, the count is
 * taken after loading and before the conversion, so a difference afterwards comes from the
 * conversion itself. The later tests also watch reference counts, change notifications and
 * progress reports.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/SectionMemory.h"
#include "pixdrop/platform/Streams.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::BitsOf;
using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::ChangeCounter;
using pxtest::DistinctColors;
using pxtest::Load;
using pxtest::Raises;
using pxtest::Rows;

// The colour shown at (x, y), whatever the depth.
px::TColor ColorAt(const px::TPxDIB& dib, std::int32_t x, std::int32_t y) {
    const std::uint32_t value = dib.GetPixels(x, y);
    // At 24 bits the value is already a colour with red in its low byte. At the lower depths it is
    // an index into the colour table, so images of different depths can be compared only after the
    // lookup below.
    if (dib.InternalDIB->DIBInfos.BitmapInfo.bmiHeader.biBitCount == 24) return value;
    const px::RGBQUAD& q = dib.InternalDIB->DIBInfos.BitmapInfo.bmiColors[value];
    // Red goes in the low byte to match what GetPixels gives at 24 bits: red 0x10, green 0x20 and
    // blue 0x30 become 0x302010.
    return q.rgbRed | q.rgbGreen << 8 | static_cast<std::uint32_t>(q.rgbBlue) << 16;
}

// Each RLE image holds the same pixels as its uncompressed twin.
const Bytes kOneBit = BuildBmp({.width = 3,
                                .height = 2,
                                .bitCount = 1,
                                .colors = {0x102030, 0xA0B0C0},
                                .pixels = Rows(1, {{1, 0, 1}, {0, 1, 1}})});
// The table entries are distinct so that a wrong index shows as a wrong colour. With a positive
// height the rows are listed bottom first, which makes 0, 7, 3 the top row.
const Bytes kFourBit = BuildBmp(
    {.width = 3, .height = 2, .bitCount = 4, .colors = DistinctColors(16), .pixels = Rows(4, {{1, 2, 15}, {0, 7, 3}})});
// The codes read: 0, 3 starts three literal pixels, taken from the nibbles 1, 2, F with one nibble
// of padding; 0, 0 ends the row; 2, 0x07 alternates 0 and 7 over two pixels; 1, 0x30 gives one
// pixel of 3; 0, 1 ends the bitmap.
const Bytes kFourBitRle = BuildBmp({.width = 3,
                                    .height = 2,
                                    .bitCount = 4,
                                    .compression = px::BI_RLE4,
                                    .colors = DistinctColors(16),
                                    .pixels = {0, 3, 0x12, 0xF0, 0, 0, 2, 0x07, 1, 0x30, 0, 1}});
const Bytes kEightBit = BuildBmp({.width = 3,
                                  .height = 2,
                                  .bitCount = 8,
                                  .clrUsed = 8,
                                  .colors = DistinctColors(8),
                                  .pixels = Rows(8, {{7, 0, 5}, {2, 2, 6}})});
// The codes read: 0, 3 starts the literals 7, 0, 5, followed by a zero that pads them to an even
// length; 0, 0 ends the row; 2, 2 is two pixels of 2; 1, 6 is one pixel of 6; 0, 1 ends the
// bitmap.
const Bytes kEightBitRle = BuildBmp({.width = 3,
                                     .height = 2,
                                     .bitCount = 8,
                                     .compression = px::BI_RLE8,
                                     .clrUsed = 8,
                                     .colors = DistinctColors(8),
                                     .pixels = {0, 3, 7, 0, 5, 0, 0, 0, 2, 2, 1, 6, 0, 1}});
const Bytes kTrueColor = BuildBmp({.width = 2, .pixels = Rows(24, {{0x102030, 0x405060}})});

// Converts without reducing colours, so each pixel must show the same colour as before. The twin
// DIB is never converted and serves as the reference; an RLE source is checked against its
// uncompressed twin because that one can be read without the decoder under test.
TEST(Dispatch, RoutesOfDecodersAndExpansions) {
    struct Case {
        const char* name;
        // References are enough here because the bitmaps live at namespace scope and outlast the
        // table.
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
        // Cleared first, so that finding it set afterwards proves the conversion set it.
        store.PaletteModified = false;
        const std::size_t sections = px::OpenSectionCount();

        store.SetPixelsFormat(c.target, px::pxCmLow, 0, {});

        EXPECT_EQ(store.GetPixelFormat(), c.target);
        EXPECT_TRUE(store.PaletteModified);
        // The old buffer and every intermediate one are gone.
        EXPECT_EQ(px::OpenSectionCount(), sections);
        // The size must hold before the loops run, since they read every position of a 3 by 2
        // image.
        ASSERT_EQ(dib.GetWidth(), 3);
        ASSERT_EQ(dib.GetHeight(), 2);
        for (std::int32_t y = 0; y < 2; ++y)
            for (std::int32_t x = 0; x < 3; ++x) EXPECT_EQ(ColorAt(dib, x, y), ColorAt(twin, x, y)) << x << "," << y;
    }
}

// Checks that a refused or failing conversion changes nothing: same buffer address, same pixel
// bytes, same header and colour table, and no section left open. The cases fail at different
// points, from the first look at the request to the last stage of a multi-stage route, because
// each point has different work to undo.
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
    // The value 2 is neither pxCmLow nor pxCmHigh as far as the store is concerned: it must raise
    // the format error on the routes from 24 bits to 8 or 4 bits, where the mode selects how
    // colours are reduced.
    const auto unknownMode = static_cast<px::TPxConvertMode>(2);
    std::vector<Case> cases = {
        {"request above the last", kEightBit, static_cast<px::TPxPixelFormat>(8), px::pxCmLow, assert, formatError},
        {"request the current format", kEightBit, px::pxPf8Bit, px::pxCmLow, assert, formatError},
        {"24 to 8, unknown mode", kTrueColor, px::pxPf8Bit, unknownMode, assert, formatError},
        {"24 to 4, unknown mode", kTrueColor, px::pxPf4Bit, unknownMode, assert, formatError},
        {"24 to RLE8, unknown mode", kTrueColor, px::pxPf8BitRLE, unknownMode, assert, formatError},
        {"24 to RLE4, unknown mode", kTrueColor, px::pxPf4BitRLE, unknownMode, assert, formatError},
        // The last stage fails after earlier ones made buffers: these images are too small to compress.
        {"RLE8 to RLE4", kEightBitRle, px::pxPf4BitRLE, px::pxCmLow, typeid(px::EPxDIBCompressionFailed),
         "Convert4BitRGBTo4BitRLE: Compression Failed"},
        {"RLE4 to RLE8", kFourBitRle, px::pxPf8BitRLE, px::pxCmLow, typeid(px::EPxDIBCompressionFailed),
         "Convert8BitRGBTo8BitRLE: Compression Failed"},
        {"bad RLE8 to 24",
         BuildBmp({.width = 2,
                   .height = 2,
                   .bitCount = 8,
                   .compression = px::BI_RLE8,
                   .clrUsed = 1,
                   .colors = {0},
                   .pixels = {0, 2, 0, 2, 1, 7}}),
         px::pxPf24Bit, px::pxCmLow, typeid(px::EPxDIBInvalidDIB), "Convert8BitRLETo8BitRGB: Bad RLE Data 4"},
    };
    // Eight bits per pixel combined with RLE4 compression matches no pixel format. The image still
    // loads; the error comes when the store asks for its own current format.
    const Bytes unclassified =
        BuildBmp({.bitCount = 8, .compression = px::BI_RLE4, .clrUsed = 1, .colors = {0}, .pixels = {0, 1}});
    // The current format has to be known before a route can be chosen, so every request, the
    // halftone ones included, must end in the same error whatever it asks for.
    for (int request = px::pxPf1Bit; request <= px::pxPfHalftoneBW; ++request)
        cases.push_back({"8 bits with RLE4 compression, request " + std::to_string(request), unclassified,
                         static_cast<px::TPxPixelFormat>(request), px::pxCmLow, typeid(px::EPxDIBInvalidDIB),
                         "TPxInternalDIB.GetPixelFormat: Invalid DIB(8Bit)"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxDIB dib;
        Load(dib, c.file);
        px::TPxInternalDIB& store = *dib.InternalDIB;
        // Keeping the address as well as the bytes tells an untouched buffer from one that was
        // replaced by an equal copy.
        const std::uint8_t* bits = store.DIBInfos.Bits;
        const Bytes pixels = BitsOf(store);
        // A copy by value, since a reference would follow the store and the comparison below could
        // then never fail.
        const px::TPxBitmapInfo info = store.DIBInfos.BitmapInfo;
        const std::size_t sections = px::OpenSectionCount();

        EXPECT_TRUE(Raises([&] { store.SetPixelsFormat(c.request, c.mode, 0, {}); }, c.type, c.message));

        EXPECT_EQ(px::OpenSectionCount(), sections);
        EXPECT_EQ(store.DIBInfos.Bits, bits);
        EXPECT_EQ(BitsOf(store), pixels);
        // Compares the whole structure byte for byte, so a changed colour entry beyond those in
        // use counts as a change too.
        EXPECT_EQ(std::memcmp(&store.DIBInfos.BitmapInfo, &info, sizeof info), 0);
    }
}

// Every route of the table from every format, on a picture of four colours in runs: each route
// ends in the format asked for, keeps the size, and keeps the picture unless it reduces to 1 bit
// or halftones.
TEST(Dispatch, EveryRouteEndsInItsFormat) {
    const std::uint32_t colours[] = {0xFFFFFF, 0x000000, 0xC02010, 0x1040E0};
    std::vector<std::vector<std::uint32_t>> rows;
    for (int y = 0; y < 6; ++y) {
        rows.emplace_back();
        // Gives runs of eight pixels in pairs of equal rows, long enough for the RLE encoders to
        // save space. At x = 17, y = 3 the index is (2 + 1) % 4 = 3, which is 0x1040E0.
        for (int x = 0; x < 40; ++x) rows.back().push_back(colours[(x / 8 + y / 2) % 4]);
    }
    const Bytes picture = BuildBmp({.width = 40, .height = -6, .pixels = Rows(24, rows)});
    // Reads the picture through a saved and reloaded copy, because converting the DIB itself to 24
    // bits would destroy the format under test.
    const auto trueColour = [](px::TPxDIB& dib) {
        px::TPxDIB copy;
        px::TMemoryStream bytes;
        dib.SaveToStream(bytes);
        // Saving leaves the stream positioned at its end, so it must be rewound before the copy
        // can load from it.
        bytes.Seek(0, px::TSeekOrigin::soBeginning);
        copy.LoadFromStream(bytes);
        copy.SetPixelFormat(px::pxPf24Bit);
        std::vector<px::TColor> pixels;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 40; ++x) pixels.push_back(copy.GetPixels(x, y));
        return pixels;
    };
    const px::TPxPixelFormat formats[] = {px::pxPf1Bit, px::pxPf4Bit,    px::pxPf4BitRLE,
                                          px::pxPf8Bit, px::pxPf8BitRLE, px::pxPf24Bit};
    for (const px::TPxPixelFormat from : formats) {
        for (int to = px::pxPf1Bit; to <= px::pxPfHalftoneBW; ++to) {
            if (to == from) continue;
            for (const px::TPxConvertMode mode : {px::pxCmLow, px::pxCmHigh}) {
                SCOPED_TRACE(testing::Message() << "from " << int{from} << " to " << to << " mode " << int{mode});
                px::TPxDIB dib;
                Load(dib, picture);
                // Set before the first conversion, which may already go to 1 bit and would then
                // use it.
                dib.MonoColor = 0xFFFFFF;
                dib.SetPixelFormat(from);
                // Taken after the conversion to the starting format, so that whatever that step
                // lost is not blamed on the route being tested.
                const auto before = trueColour(dib);
                dib.ConvertMode = mode;
                dib.SetPixelFormat(static_cast<px::TPxPixelFormat>(to));
                // The two halftone requests name a method, not a storage format: one ends as 8
                // bits and the other as 1 bit.
                const px::TPxPixelFormat expected = to == px::pxPfHalftone     ? px::pxPf8Bit
                                                    : to == px::pxPfHalftoneBW ? px::pxPf1Bit
                                                                               : static_cast<px::TPxPixelFormat>(to);
                EXPECT_EQ(dib.GetPixelFormat(), expected);
                EXPECT_EQ(dib.GetWidth(), 40);
                EXPECT_EQ(dib.GetHeight(), 6);
                // Four colours fit in any table of 16 or more entries, so a route to 4, 8 or 24
                // bits must keep them. A 1-bit start has at most two colours, which even the
                // halftone routes must reproduce. The comparison with pxPf24Bit relies on the
                // halftone values coming after it.
                const bool lossless = from == px::pxPf1Bit || (to <= px::pxPf24Bit && to != px::pxPf1Bit);
                if (lossless) {
                    EXPECT_EQ(trueColour(dib), before);
                }
            }
        }
    }
}

// Going from 24 bits to 1 bit must succeed with the mode 2, the same value that is refused for 8
// and 4 bits.
TEST(Dispatch, TheModeMattersOnlyWhereAQuantiserRuns) {
    px::TPxDIB dib;
    Load(dib, kTrueColor);
    dib.InternalDIB->SetPixelsFormat(px::pxPf1Bit, static_cast<px::TPxConvertMode>(2), 0xFFFFFF, {});
    EXPECT_EQ(dib.GetPixelFormat(), px::pxPf1Bit);
}

// Converting one of two DIBs that share a store must give the caller a store of its own and leave
// the other DIB with the old one, unnotified.
TEST(Dispatch, SharedStoreConvertsOnlyTheCallersCopy) {
    px::TPxDIB a;
    px::TPxDIB b;
    Load(a, kEightBit);
    // The DIB's own store has to be released before the pointer is overwritten, or nothing would
    // refer to it any more. The count is then raised by hand, because both DIBs will release the
    // shared store when they are destroyed.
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
    // The shared buffer stays open for b, and the caller's converted buffer is the one added. A
    // temporary copy left open would make it two.
    EXPECT_EQ(px::OpenSectionCount(), sections + 1);
    EXPECT_EQ(ColorAt(a, 0, 0), ColorAt(b, 0, 0));
    // The value is an index, not a colour: the top row of the bitmap is 2, 2, 6, so b still holds
    // the 8-bit pixels.
    EXPECT_EQ(b.GetPixels(0, 0), 2u);
}

// A change the store refuses is refused before the caller's copy of a shared store is made. A
// colour reduction still announces and ends its progress, as it does when an unshared store
// refuses it.
TEST(Dispatch, SharedStoreIsNotCopiedForARefusedChange) {
    // The codes 0, 2, 0, 2 move by no columns and two rows, which leads out of an image whose rows
    // are 0 and 1. Loading does not decode them, so the error appears only on conversion.
    const Bytes badCodes = BuildBmp({.width = 2,
                                     .height = 2,
                                     .bitCount = 8,
                                     .compression = px::BI_RLE8,
                                     .clrUsed = 1,
                                     .colors = {0},
                                     .pixels = {0, 2, 0, 2, 1, 7}});
    // The last case needs only an end-of-bitmap code, since its size alone is refused. At 8 bits
    // it takes 46000 * 46000 = 2,116,000,000 bytes, still within a signed 32-bit integer, but at
    // 24 bits it would take 138000 * 46000 = 6,348,000,000.
    const struct {
        const char* name;
        Bytes file;
        px::TPxPixelFormat request;
        std::string message;
        std::vector<px::TProgressStage> progress;
    } cases[] = {
        {"bad codes", badCodes, px::pxPf24Bit, "Convert8BitRLETo8BitRGB: Bad RLE Data 4", {}},
        {"bad codes, reduced to 4 bits",
         badCodes,
         px::pxPf4Bit,
         "Convert8BitRLETo8BitRGB: Bad RLE Data 4",
         {px::TProgressStage::psStarting, px::TProgressStage::psEnding}},
        {"too large at 24 bits",
         BuildBmp({.width = 46000,
                   .height = 46000,
                   .bitCount = 8,
                   .compression = px::BI_RLE8,
                   .clrUsed = 1,
                   .colors = {0},
                   .pixels = {0, 1}}),
         px::pxPf24Bit,
         "Convert8BitRGBToTrueColor: Image is Too Large",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxDIB a;
        px::TPxDIB b;
        Load(a, c.file);
        // Assign shares the store and does not copy it, which is why the count below must still be
        // 2 after the failure.
        b.Assign(&a);
        a.PaletteModified = false;
        std::vector<px::TProgressStage> progress;
        a.OnProgress = [&](px::TObject*, px::TProgressStage stage, std::uint8_t, bool, const px::TRect&,
                           const std::string&) { progress.push_back(stage); };
        const std::size_t sections = px::OpenSectionCount();
        EXPECT_TRUE(Raises([&] { a.SetPixelFormat(c.request); }, typeid(px::EPxDIBInvalidDIB), c.message));
        EXPECT_EQ(a.InternalDIB, b.InternalDIB);
        EXPECT_EQ(a.InternalDIB->RefCount, 2);
        EXPECT_EQ(px::OpenSectionCount(), sections);
        EXPECT_EQ(progress, c.progress);
        EXPECT_FALSE(a.PaletteModified);  // no copy was made, so nothing new to note
    }
}

// Follows the reports of one conversion in detail: none for an expansion, a full sequence for a
// reduction, and the same full sequence when a stage after the reduction fails.
TEST(Dispatch, ProgressIsAnnouncedForColourReductionsOnly) {
    struct Report {
        px::TProgressStage stage;
        // Held as int so that it compares with the computed percentages and prints as a number,
        // where a std::uint8_t would print as a character.
        int percent;
        bool redraw;
        std::string msg;
    };
    std::vector<Report> reports;
    const auto record = [&](px::TObject*, px::TProgressStage stage, std::uint8_t percent, bool redraw, const px::TRect&,
                            const std::string& msg) {
        reports.push_back({stage, percent, redraw, msg});
    };

    px::TPxDIB plain;
    Load(plain, kEightBit);
    plain.OnProgress = record;
    plain.SetPixelFormat(px::pxPf24Bit);
    EXPECT_TRUE(reports.empty());

    // 16 steps: the start, 15 running reports (the 16th step is not reported), the end.
    const auto expectReports = [&](const char* msg) {
        // A wrong count must stop the lambda here, because the checks below index up to 16. The
        // assertion leaves only the lambda, not the test that calls it.
        ASSERT_EQ(reports.size(), 17u);
        EXPECT_EQ(reports[0].stage, px::TProgressStage::psStarting);
        EXPECT_EQ(reports[0].percent, 0);
        EXPECT_FALSE(reports[0].redraw);
        for (int i = 1; i <= 15; ++i) {
            EXPECT_EQ(reports[static_cast<std::size_t>(i)].stage, px::TProgressStage::psRunning);
            // Integer division rounds down: step 1 gives 100 / 16 = 6 and step 15 gives 1500 / 16
            // = 93.
            EXPECT_EQ(reports[static_cast<std::size_t>(i)].percent, i * 100 / 16);
        }
        EXPECT_EQ(reports[16].stage, px::TProgressStage::psEnding);
        EXPECT_EQ(reports[16].percent, 100);
        EXPECT_TRUE(reports[16].redraw);
        for (const Report& r : reports) EXPECT_EQ(r.msg, msg);
    };

    px::TPxDIB reduced;
    Load(reduced, kEightBitRle);
    reduced.OnProgress = record;
    ChangeCounter changed(reduced);
    reduced.SetPixelFormat(px::pxPf4Bit);
    // The text names the format the image started in and the one asked for, not the uncompressed
    // 8-bit stage between them.
    expectReports("PixelFormat 8BitRLE -> 4Bit");
    EXPECT_EQ(changed.count, 1);

    // The encoder fails after the quantiser, yet the ending is still reported; the image and
    // OnChange are untouched.
    reports.clear();
    px::TPxDIB rle;
    Load(rle, kEightBitRle);
    rle.OnProgress = record;
    ChangeCounter changes(rle);
    EXPECT_TRUE(Raises([&] { rle.SetPixelFormat(px::pxPf4BitRLE); }, typeid(px::EPxDIBCompressionFailed),
                       "Convert4BitRGBTo4BitRLE: Compression Failed"));
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(rle.GetPixelFormat(), px::pxPf8BitRLE);
    expectReports("PixelFormat 8BitRLE -> 4BitRLE");
}

// Every change from every format: the eight colour reductions announce their totals, nothing else
// announces. A change that fails later (these images are too small to compress) has announced all
// the same.
TEST(Dispatch, EveryChangeAnnouncesOnlyItsColourReduction) {
    struct Announcement {
        px::TPxPixelFormat from, to;
        std::int32_t steps;
        std::string msg;
    };
    // The step count equals the number of colours the target can hold: 16 for both 4-bit formats
    // and 256 for both 8-bit ones. Reductions to 1 bit and the halftone requests are absent
    // because they must stay silent.
    const Announcement announcements[] = {
        {px::pxPf24Bit, px::pxPf4Bit, 16, "PixelFormat 24Bit -> 4Bit"},
        {px::pxPf24Bit, px::pxPf4BitRLE, 16, "PixelFormat 24Bit -> 4BitRLE"},
        {px::pxPf24Bit, px::pxPf8Bit, 256, "PixelFormat 24Bit -> 8Bit"},
        {px::pxPf24Bit, px::pxPf8BitRLE, 256, "PixelFormat 24Bit -> 8BitRLE"},
        {px::pxPf8Bit, px::pxPf4Bit, 16, "PixelFormat 8Bit -> 4Bit"},
        {px::pxPf8Bit, px::pxPf4BitRLE, 16, "PixelFormat 8Bit -> 4BitRLE"},
        {px::pxPf8BitRLE, px::pxPf4Bit, 16, "PixelFormat 8BitRLE -> 4Bit"},
        {px::pxPf8BitRLE, px::pxPf4BitRLE, 16, "PixelFormat 8BitRLE -> 4BitRLE"},
    };
    const std::pair<px::TPxPixelFormat, const Bytes*> sources[] = {
        {px::pxPf1Bit, &kOneBit},   {px::pxPf4Bit, &kFourBit},        {px::pxPf4BitRLE, &kFourBitRle},
        {px::pxPf8Bit, &kEightBit}, {px::pxPf8BitRLE, &kEightBitRle}, {px::pxPf24Bit, &kTrueColor},
    };
    for (const auto& [from, file] : sources) {
        // The current format is not skipped: at the DIB level such a request must pass without an
        // exception and without an announcement, whereas the store refuses it.
        for (int to = px::pxPf1Bit; to <= px::pxPfHalftoneBW; ++to) {
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
            px::TPxDIB dib;
            Load(dib, *file);
            ASSERT_EQ(dib.GetPixelFormat(), from);
            std::vector<std::string> started;
            dib.OnProgress = [&](px::TObject*, px::TProgressStage stage, std::uint8_t, bool, const px::TRect&,
                                 const std::string& msg) {
                if (stage == px::TProgressStage::psStarting) started.push_back(msg);
            };
            // Only a failed compression is tolerated. Any other exception escapes and fails the
            // test.
            try {
                dib.SetPixelFormat(static_cast<px::TPxPixelFormat>(to));
            } catch (const px::EPxDIBCompressionFailed&) {
            }
            const Announcement* expected = nullptr;
            for (const Announcement& a : announcements)
                if (a.from == from && a.to == to) expected = &a;
            if (expected == nullptr) {
                EXPECT_TRUE(started.empty());
                continue;
            }
            EXPECT_EQ(started, std::vector<std::string>{expected->msg});
            EXPECT_EQ(dib.ProgressMax, expected->steps);
            // The counter reaches the total although the last step sends no running report, and it
            // stays there when the encoder fails afterwards.
            EXPECT_EQ(dib.ProgressCount, expected->steps);
        }
    }
}

}  // namespace
