/*
 * Checks the image class TPxDIB, the store TPxInternalDIB it draws its pixels from, and the zeroed
 * buffers underneath. An image reaches its store through InternalDIB, and Assign lets two images
 * share one store, so several tests compare store pointers and RefCount to tell whether a call
 * replaced, copied or kept it. Most tests build a BMP in memory, load it, act on it and then read
 * header fields, pixels or raw bytes. Where a call is expected to fail, the count of open sections
 * is taken before and after, so a buffer left behind shows as a difference. ChangeCounter records
 * the change notifications and has to be attached after the first load, since a successful load is
 * itself counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <typeindex>
#include <vector>

#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/SectionMemory.h"
#include "pixdrop/platform/Streams.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::BmpSpec;
using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::ChangeCounter;
using pxtest::Load;
using pxtest::Raises;
using pxtest::Rows;

// Covers all BitsSize bytes, so the padding at the end of each row has to be zero as well as the
// pixels.
bool AllZero(const px::TPxInternalDIB& store) {
    return std::all_of(store.DIBInfos.Bits, store.DIBInfos.Bits + store.DIBInfos.BitsSize,
                       [](std::uint8_t b) { return b == 0; });
}

// Every row holds 7, 8, 9, so pixel (x, y) reads 7 + x whichever way up the rows are stored. The
// pixel values differ from zero, which lets a blanked image be told from a kept one, and index 9
// is the last of the ten colours in use.
const Bytes kEightBit3x10 = [] {
    std::vector<std::vector<std::uint32_t>> rows(10, {7, 8, 9});
    return BuildBmp({.width = 3,
                     .height = 10,
                     .bitCount = 8,
                     .clrUsed = 10,
                     .colors = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                     .pixels = Rows(8, rows)});
}();

// Even a fresh object has a store with a readable pixel, so callers may use GetPixels or
// InternalDIB without loading anything first.
TEST(DIB, NewObjectIsOneBlackEightBitPixel) {
    px::TPxDIB dib;
    EXPECT_EQ(dib.GetWidth(), 1);
    EXPECT_EQ(dib.GetHeight(), 1);
    EXPECT_EQ(dib.GetBitCount(), 8);
    EXPECT_EQ(dib.GetPixelFormat(), px::pxPf8Bit);
    EXPECT_FALSE(dib.GetEmpty());
    EXPECT_EQ(dib.GetPixels(0, 0), 0u);
    EXPECT_TRUE(dib.PaletteModified);
    EXPECT_EQ(dib.InternalDIB->DIBInfos.BitmapInfo.bmiHeader.biClrUsed, 2u);
}

// A refused change must leave the old store in place: same pointer, same pixels, no notification
// and no extra section open. A setter that gave up its old store before the new one was certain
// would fail here.
TEST(DIB, InvalidShapeArgumentsLeaveTheImageAlone) {
    struct Case {
        const char* name;
        std::function<void(px::TPxDIB&)> action;
        // The expected exception differs from case to case, so it is held as a run-time value; the
        // template form of Raises used elsewhere needs the type at compile time.
        std::type_index type;
        std::string message;
    };
    // Most cases are stopped by the setter's own check. The last width is positive and so passes
    // that check; it fails only in CreateDIB, which accounts for the other exception type and
    // message prefix.
    const std::vector<Case> cases = {
        {"width 0", [](px::TPxDIB& d) { d.SetWidth(0); }, typeid(px::EPxDIBInvalidDIBPara),
         "TPxDIB.SetWidth: Invalid Width"},
        {"width -3", [](px::TPxDIB& d) { d.SetWidth(-3); }, typeid(px::EPxDIBInvalidDIBPara),
         "TPxDIB.SetWidth: Invalid Width"},
        {"height 0", [](px::TPxDIB& d) { d.SetHeight(0); }, typeid(px::EPxDIBInvalidDIBPara),
         "TPxDIB.SetHeight: Invalid Height"},
        {"bit count 2", [](px::TPxDIB& d) { d.SetBitCount(2); }, typeid(px::EPxDIBInvalidDIBPara),
         "TPxDIB.SetBitCount: Invalid BitCount"},
        {"bit count 16", [](px::TPxDIB& d) { d.SetBitCount(16); }, typeid(px::EPxDIBInvalidDIBPara),
         "TPxDIB.SetBitCount: Invalid BitCount"},
        {"width beyond any buffer", [](px::TPxDIB& d) { d.SetWidth(0x7FFFFFFF); }, typeid(px::EPxDIBInvalidDIB),
         "TPxInternalDIB.CreateDIB: Image is Too Large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxDIB dib;
        Load(dib, kEightBit3x10);
        // Attached after the load, so the count starts at zero for the refused action alone.
        ChangeCounter changes(dib);
        px::TPxInternalDIB* store = dib.InternalDIB;
        const std::size_t sections = px::OpenSectionCount();

        EXPECT_TRUE(Raises([&] { c.action(dib); }, c.type, c.message));
        EXPECT_EQ(dib.InternalDIB, store);
        EXPECT_EQ(dib.GetWidth(), 3);
        // Last column of the bottom row: 7 + 2 = 9.
        EXPECT_EQ(dib.GetPixels(2, 9), 9u);
        EXPECT_EQ(changes.count, 0);
        EXPECT_EQ(px::OpenSectionCount(), sections);
    }
}

// Setters compare with the current value first. Without that, assigning the same width would blank
// the picture, as a real change of shape does in ShapeChangesGiveABlankImage.
TEST(DIB, SettingTheCurrentValueChangesNothing) {
    px::TPxDIB dib;
    Load(dib, kEightBit3x10);
    // Cleared by hand so that the check below speaks of the four setters and not of the load.
    dib.Modified = false;
    ChangeCounter changes(dib);
    px::TPxInternalDIB* store = dib.InternalDIB;

    dib.SetWidth(3);
    dib.SetHeight(10);
    dib.SetBitCount(8);
    dib.SetPixelFormat(px::pxPf8Bit);

    EXPECT_EQ(changes.count, 0);
    EXPECT_FALSE(dib.Modified);
    EXPECT_EQ(dib.InternalDIB, store);
    EXPECT_EQ(dib.GetPixels(0, 0), 7u);
}

// Changing shape does not carry pixels over: each setter leaves a zeroed store of the new size,
// one notification and Modified set. Code that wants to keep the picture cannot use SetWidth,
// SetHeight or SetBitCount to do so.
TEST(DIB, ShapeChangesGiveABlankImage) {
    struct Case {
        const char* name;
        std::function<void(px::TPxDIB&)> action;
        std::int32_t width;
        std::int32_t biHeight;
        std::uint16_t bitCount;
        std::uint32_t clrUsed;
    };
    // At an unchanged depth the colour count stays 10. A new depth brings its own: 2 to the power
    // of the bit count for 1 and 4 bits, none for 24.
    const std::vector<Case> cases = {
        {"wider", [](px::TPxDIB& d) { d.SetWidth(5); }, 5, 10, 8, 10},
        {"taller", [](px::TPxDIB& d) { d.SetHeight(12); }, 3, 12, 8, 10},
        {"negative height", [](px::TPxDIB& d) { d.SetHeight(-5); }, 3, -5, 8, 10},
        {"24 bits", [](px::TPxDIB& d) { d.SetBitCount(24); }, 3, 10, 24, 0},
        {"4 bits", [](px::TPxDIB& d) { d.SetBitCount(4); }, 3, 10, 4, 16},
        {"1 bit", [](px::TPxDIB& d) { d.SetBitCount(1); }, 3, 10, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxDIB dib;
        Load(dib, kEightBit3x10);
        dib.Modified = false;
        ChangeCounter changes(dib);

        c.action(dib);

        const px::BITMAPINFOHEADER& h = dib.InternalDIB->DIBInfos.BitmapInfo.bmiHeader;
        EXPECT_EQ(changes.count, 1);
        EXPECT_TRUE(dib.Modified);
        EXPECT_EQ(dib.GetWidth(), c.width);
        // GetHeight gives the size without its sign, while biHeight keeps the sign that marks a
        // top-down picture: SetHeight(-5) reads back as 5 and -5.
        EXPECT_EQ(dib.GetHeight(), std::abs(c.biHeight));
        EXPECT_EQ(h.biHeight, c.biHeight);
        EXPECT_EQ(h.biBitCount, c.bitCount);
        EXPECT_EQ(h.biClrUsed, c.clrUsed);
        // Rows are padded to a multiple of four bytes. Three pixels at 24 bits take 9 bytes,
        // padded to 12, so ten rows need 120; at 4 bits they take 2 bytes, padded to 4, so 40.
        EXPECT_EQ(dib.InternalDIB->DIBInfos.BitsSize, px::GetRowBytes(c.width, c.bitCount) * std::abs(c.biHeight));
        EXPECT_TRUE(AllZero(*dib.InternalDIB));
        // The first colour in the loaded file is 1, which is blue 1, so a zero here shows that the
        // old colour table was not kept.
        EXPECT_EQ(dib.InternalDIB->DIBInfos.BitmapInfo.bmiColors[0].rgbBlue, 0);
    }
}

TEST(DIB, CreateDIBRejectsBadParameters) {
    struct Case {
        std::int32_t width, height, bitCount, colorCount;
    };
    // One bad value at a time beside otherwise acceptable ones: 257 colours is one more than 8
    // bits can index, and 16 and 32 bits are depths the store does not take.
    const std::vector<Case> cases = {
        {1, 1, 8, 257}, {0, 1, 8, 0}, {1, 0, 8, 0}, {1, 1, 16, 0}, {1, 1, 32, 0}, {1, 1, 8, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.width << "x" << c.height << ", " << c.bitCount << " bits, " << c.colorCount << " colours");
        px::TPxInternalDIB store;
        // Emptied first, so that the null Bits and the unchanged section count below describe the
        // failed CreateDIB and not a buffer the store had before.
        store.FreeDIB();
        const std::size_t sections = px::OpenSectionCount();
        EXPECT_TRUE(
            Raises<px::EPxDIBInvalidDIBPara>([&] { store.CreateDIB(c.width, c.height, c.bitCount, c.colorCount); },
                                             "TPxInternalDIB.CreateDIB: Invalid Parameters"));
        EXPECT_EQ(store.DIBInfos.Bits, nullptr);
        EXPECT_EQ(px::OpenSectionCount(), sections);
    }
}

TEST(DIB, CreateDIBWithNegativeHeightIsTopDown) {
    px::TPxInternalDIB store;
    store.FreeDIB();
    store.CreateDIB(3, -2, 24, 0);
    EXPECT_EQ(store.Width, 3);
    EXPECT_EQ(store.Height, 2);
    EXPECT_EQ(store.DIBInfos.BitmapInfo.bmiHeader.biHeight, -2);
    // 3 pixels of 3 bytes are 9, padded to 12 per row; two rows make 24. The size comes from the
    // height without its sign.
    EXPECT_EQ(store.DIBInfos.BitsSize, 24);
    EXPECT_TRUE(AllZero(store));
}

// Position y counts from the top of the picture, whatever the storage order. With a positive
// height the first stored row is the bottom one, so y = 0 must read the second of two stored rows.
// For 24 bits the result has blue in the high byte and red in the low one, so 0xB1B2B3 in the
// builder's order comes back as 0xB3B2B1. At lower depths the result is the index, not the colour.
TEST(DIB, GetPixelsReadsTheRowFromTheTop) {
    struct Case {
        const char* name;
        BmpSpec bmp;
        std::int32_t x, y;
        std::uint32_t expected;
    };
    const Bytes twoRows24 = Rows(24, {{0xA1A2A3}, {0xB1B2B3}});
    // Ten pixels spill into a second byte. Pixel 9 is bit 6 of that byte, so reading it tests both
    // the byte step and the bit order, which runs from the high bit down.
    const BmpSpec oneBit{
        .width = 10, .bitCount = 1, .colors = {0, 0xFFFFFF}, .pixels = Rows(1, {{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}})};
    // Packed two to a byte, the pixels 1, 2, 15 make 0x12 and 0xF0. All colours are black, so a
    // result of 15 can only be the index.
    const BmpSpec fourBit{
        .width = 3, .bitCount = 4, .colors = std::vector<std::uint32_t>(16, 0), .pixels = Rows(4, {{1, 2, 15}})};
    const std::vector<Case> cases = {
        {"bottom-up, top row", {.height = 2, .pixels = twoRows24}, 0, 0, 0xB3B2B1},
        {"bottom-up, bottom row", {.height = 2, .pixels = twoRows24}, 0, 1, 0xA3A2A1},
        {"top-down, top row", {.height = -2, .pixels = twoRows24}, 0, 0, 0xA3A2A1},
        {"24-bit byte order", {.width = 2, .pixels = Rows(24, {{0, 0x302010}})}, 1, 0, 0x102030},
        {"8-bit",
         {.width = 3, .bitCount = 8, .clrUsed = 1, .colors = {0}, .pixels = Rows(8, {{4, 5, 200}})},
         2,
         0,
         200},
        {"4-bit high nibble", fourBit, 0, 0, 1},
        {"4-bit low nibble", fourBit, 1, 0, 2},
        {"4-bit last", fourBit, 2, 0, 15},
        {"1-bit first", oneBit, 0, 0, 1},
        {"1-bit second", oneBit, 1, 0, 0},
        {"1-bit second byte", oneBit, 9, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxDIB dib;
        Load(dib, BuildBmp(c.bmp));
        EXPECT_EQ(dib.GetPixels(c.x, c.y), c.expected);
    }
}

TEST(DIB, GetPixelsRefusesCompressedImagesAndOutsidePositions) {
    px::TPxDIB rle;
    // The codes are one run of two pixels of colour 0, then the end of the bitmap. (5, 5) lies
    // outside this picture, yet the type error is expected there too.
    Load(rle, BuildBmp({.width = 2,
                        .bitCount = 8,
                        .compression = px::BI_RLE8,
                        .clrUsed = 1,
                        .colors = {0},
                        .pixels = {2, 0, 0, 1}}));
    // The type is checked before the position.
    for (const auto& p : std::vector<std::pair<int, int>>{{0, 0}, {5, 5}})
        EXPECT_TRUE(Raises<px::EPxDIBBadDIBType>([&] { (void)rle.GetPixels(p.first, p.second); },
                                                 "TPxDIB.GetPixels: Bad DIB Type"));

    px::TPxDIB dib;
    Load(dib, kEightBit3x10);
    // For a picture 3 wide and 10 high, these are the first positions past each of the four edges.
    for (const auto& p : std::vector<std::pair<int, int>>{{-1, 0}, {3, 0}, {0, 10}, {0, -1}})
        EXPECT_TRUE(Raises<px::EPxDIBPixelPositionRange>([&] { (void)dib.GetPixels(p.first, p.second); },
                                                         "TPxDIB.GetPixels: Pixel Position is Out of Range"))
            << p.first << "," << p.second;
}

// UniqueDIB must be called before writing to pixels that another image may share. It gives the
// caller a store of its own with equal bits and header, and each store is then left with one
// reference.
TEST(DIB, UniqueDIBCopiesASharedStore) {
    px::TPxDIB a;
    px::TPxDIB b;
    Load(a, kEightBit3x10);
    b.Assign(&a);  // shares a's store
    px::TPxInternalDIB* shared = a.InternalDIB;
    const std::size_t sections = px::OpenSectionCount();

    a.UniqueDIB();

    EXPECT_NE(a.InternalDIB, shared);
    EXPECT_EQ(b.InternalDIB, shared);
    EXPECT_EQ(a.InternalDIB->RefCount, 1);
    EXPECT_EQ(b.InternalDIB->RefCount, 1);
    EXPECT_NE(a.InternalDIB->DIBInfos.Bits, b.InternalDIB->DIBInfos.Bits);
    ASSERT_EQ(a.InternalDIB->DIBInfos.BitsSize, b.InternalDIB->DIBInfos.BitsSize);
    EXPECT_EQ(std::memcmp(a.InternalDIB->DIBInfos.Bits, b.InternalDIB->DIBInfos.Bits, b.InternalDIB->DIBInfos.BitsSize),
              0);
    EXPECT_EQ(std::memcmp(&a.InternalDIB->DIBInfos.BitmapInfo, &b.InternalDIB->DIBInfos.BitmapInfo,
                          sizeof(px::TPxBitmapInfo)),
              0);
    EXPECT_EQ(a.GetHeight(), 10);
    // Exactly one more section: the copy has its own buffer, and the shared one stays open for b.
    EXPECT_EQ(px::OpenSectionCount(), sections + 1);

    // The copy is a's own: changing it leaves b alone.
    a.InternalDIB->DIBInfos.Bits[0] = 42;
    // Byte 0 belongs to the first stored row, which is the bottom one, so it is pixel (0, 9). This
    // reads the very place that was overwritten in a.
    EXPECT_EQ(b.GetPixels(0, 9), 7u);

    // With a single reference there is nothing to separate, so a second call must not copy again.
    px::TPxInternalDIB* own = a.InternalDIB;
    a.UniqueDIB();
    EXPECT_EQ(a.InternalDIB, own);
}

// Writing a colour table that two images share would change both, so these calls refuse while
// RefCount is above 1. Call UniqueDIB first.
TEST(DIB, PaletteUpdatesNeedAnUnsharedStore) {
    px::TPxDIB a;
    px::TPxDIB b;
    b.Assign(&a);  // shares a's store
    EXPECT_TRUE(Raises<px::EPxDIBAssert>([&] { a.UpdatePaletteModified(); },
                                         "TPxDIB.UpdatePaletteModified RefCount Must be 1"));
    EXPECT_TRUE(Raises<px::EPxDIBAssert>([&] { a.InternalDIB->UpdatePalette(); },
                                         "TPxInternalDIB.UpdatePalette: RefCount Must be 1"));
}

TEST(DIB, FileMapBuffers) {
    px::HANDLE map = 0;
    std::uint8_t* bits = nullptr;
    for (std::int32_t size : {0, -1})
        EXPECT_TRUE(Raises<px::EOutOfResources>([&] { px::GetFileMap(size, map, bits); },
                                                "GetFileMap: Cannot Make File Mapping Object"))
            << size;

    // A buffer handed back dirty must not come back dirty.
    for (int round = 0; round < 2; ++round) {
        // 5000 bytes run past one 4 KiB page, so more than the first page is checked for zeros.
        // Each round must release its buffer before the next overwrites map and bits.
        px::GetFileMap(5000, map, bits);
        EXPECT_TRUE(std::all_of(bits, bits + 5000, [](std::uint8_t b) { return b == 0; }));
        std::memset(bits, 0xFF, 5000);
        px::ReleaseFileMap(map, bits);
    }

    // The address of a local variable is no mapped view, so the release must raise and not pass
    // over the failure in silence.
    int notABuffer = 0;
    EXPECT_TRUE(Raises<px::EPxDIBAssert>([&] { px::ReleaseFileMap(0, &notABuffer); },
                                         "ReleaseFileMap: Failed To Unmap View of File map"));
}

// The calls go in a fixed order: InitProgress sets the number of steps and the text, StartProgress
// reports 0, StepProgress runs once per step, and EndProgress reports 100. Only the final report
// asks for a redraw.
TEST(DIB, ProgressReportsStartRunningAndEnd) {
    struct Report {
        px::TObject* sender;
        px::TProgressStage stage;
        int percent;
        bool redraw;
        px::TRect rect;
        std::string msg;
    };
    px::TPxDIB dib;
    dib.SetWidth(7);
    dib.SetHeight(3);
    std::vector<Report> reports;
    dib.OnProgress = [&](px::TObject* sender, px::TProgressStage stage, std::uint8_t percent, bool redraw,
                         const px::TRect& rect, const std::string& msg) {
        reports.push_back({sender, stage, percent, redraw, rect, msg});
    };

    dib.InitProgress(256, "PixelFormat 24Bit -> 8Bit");
    dib.StartProgress();
    for (int i = 0; i < 256; ++i) dib.StepProgress(nullptr);
    dib.EndProgress();

    // 256 steps give 255 running reports. ASSERT stops the test on a wrong count, so front() and
    // back() below are not called on an empty list.
    ASSERT_EQ(reports.size(), 1u + 255u + 1u);
    for (const Report& r : reports) {
        EXPECT_EQ(r.sender, &dib);
        EXPECT_EQ(r.rect, (px::TRect{0, 0, 7, 3}));
        EXPECT_EQ(r.msg, "PixelFormat 24Bit -> 8Bit");
    }
    EXPECT_EQ(reports.front().stage, px::TProgressStage::psStarting);
    EXPECT_EQ(reports.front().percent, 0);
    EXPECT_FALSE(reports.front().redraw);
    int last = 0;
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
        const Report& r = reports[i];
        ASSERT_EQ(r.stage, px::TProgressStage::psRunning) << i;
        EXPECT_FALSE(r.redraw);
        EXPECT_GE(r.percent, last);
        EXPECT_LT(r.percent, 100);
        last = r.percent;
    }
    // 255 of 256 steps is 99.6 percent, cut to 99. Running reports stay below 100, which is kept
    // for the end.
    EXPECT_EQ(last, 99);
    EXPECT_EQ(reports.back().stage, px::TProgressStage::psEnding);
    EXPECT_EQ(reports.back().percent, 100);
    EXPECT_TRUE(reports.back().redraw);
}

// Unlike a refused setter, a failed load does not keep the old picture: the image falls back to
// one black 8-bit pixel, and no notification tells listeners so. The section count stays level
// because the old buffer is given up. The object remains usable, as the second load shows.
TEST(DIB, LoadFromStreamFailureLeavesABlankPixel) {
    px::TPxDIB dib;
    Load(dib, kEightBit3x10);
    ChangeCounter changes(dib);
    const std::size_t sections = px::OpenSectionCount();

    EXPECT_TRUE(Raises<px::EPxDIBInvalidDIBFile>([&] { Load(dib, BuildBmp({.signature = "XX"})); },
                                                 "TPxInternalDIB.LoadFromFile: File type is invalid"));
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(dib.GetWidth(), 1);
    EXPECT_EQ(dib.GetHeight(), 1);
    EXPECT_EQ(dib.GetBitCount(), 8);
    EXPECT_EQ(dib.GetPixels(0, 0), 0u);
    EXPECT_EQ(px::OpenSectionCount(), sections);

    Load(dib, kEightBit3x10);
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(dib.GetPixels(1, 0), 8u);
}

}  // namespace
