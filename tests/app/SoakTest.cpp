// Many load, convert and save cycles in one process, some of them failing, must leave behind no
// descriptor, mapping, section, drawing object, global block or heap memory.

#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/drop/DropConversion.h"
#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/GlobalMemory.h"
#include "pixdrop/platform/SectionMemory.h"
#include "support/BmpBuilder.h"
#include "support/TempDir.h"

#if defined(__SANITIZE_ADDRESS__)
#define PIXDROP_HEAP_IS_SANITIZED 1
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace pixdrop {
namespace {

using pxtest::BmpSpec;

struct Resources {
    std::size_t descriptors;
    std::size_t mappings;
    std::size_t sections;
    std::size_t gdiObjects;
    std::size_t globalBlocks;
    std::size_t heapBytes;
};

Resources Measure() {
    Resources r{};
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++r.descriptors;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) ++r.mappings;
    r.sections = px::OpenSectionCount();
    r.gdiObjects = px::GdiObjectCount();
    r.globalBlocks = px::GlobalBlockCount();
    r.heapBytes = mallinfo2().uordblks;
    return r;
}

std::vector<std::uint32_t> Ramp(int n) {
    std::vector<std::uint32_t> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint32_t>(i * 0x0F1F2F) & 0xFFFFFF);
    return v;
}

// Small pictures of every kind the reader takes, and files it refuses at various depths.
std::vector<pxtest::Bytes> Inputs() {
    const std::vector<std::uint32_t> grey16 = Ramp(16);
    return {
        pxtest::BuildBmp({.width = 6, .height = 4, .pixels = pxtest::Rows(24, std::vector(4, Ramp(6)))}),
        pxtest::BuildBmp({.width = 5,
                          .height = -3,
                          .bitCount = 8,
                          .colors = Ramp(256),
                          .pixels = pxtest::Rows(8, std::vector(3, std::vector<std::uint32_t>{0, 9, 99, 199, 255}))}),
        pxtest::BuildBmp({.width = 5,
                          .height = 2,
                          .bitCount = 4,
                          .colors = grey16,
                          .pixels = pxtest::Rows(4, std::vector(2, std::vector<std::uint32_t>{0, 3, 7, 11, 15}))}),
        pxtest::BuildBmp(
            {.width = 9,
             .height = 2,
             .bitCount = 1,
             .colors = {0, 0xFFFFFF},
             .pixels = pxtest::Rows(1, std::vector(2, std::vector<std::uint32_t>{1, 0, 1, 1, 0, 0, 1, 0, 1}))}),
        pxtest::BuildBmp({.width = 2,
                          .height = 2,
                          .bitCount = 16,
                          .compression = 3,
                          .masks = {0xF800, 0x07E0, 0x001F},
                          .pixels = pxtest::Rows(16, {{0xF800, 0x07E0}, {0x001F, 0xFFFF}})}),
        pxtest::BuildBmp({.width = 4,
                          .height = 2,
                          .bitCount = 8,
                          .compression = 1,
                          .colors = Ramp(256),
                          .pixels = {4, 5, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1}}),
        pxtest::BuildBmp({.headerSize = 12, .width = 2, .height = 1, .pixels = pxtest::Rows(24, {{1, 2}})}),
        // Refused: signature, header size, truncated pixels, bad RLE codes, a declared size past the limit.
        pxtest::BuildBmp({.signature = "XX"}),
        pxtest::BuildBmp({.headerSize = 64}),
        pxtest::BuildBmp({.width = 8, .height = 8, .pixels = {1, 2, 3}}),
        pxtest::BuildBmp({.width = 4,
                          .height = 2,
                          .bitCount = 8,
                          .compression = 1,
                          .colors = Ramp(256),
                          .pixels = {0, 2, 9, 9, 0, 1}}),
        pxtest::BuildBmp({.width = 0x7FFFFFFF, .height = 2, .bitCount = 24}),
    };
}

// One cycle: what it loads, what it asks for, where it writes.
void Cycle(int i, const std::vector<std::string>& paths, const std::string& folder) {
    static constexpr px::TPxPixelFormat kRequests[] = {px::pxPf24Bit, px::pxPf1Bit, px::pxPf24Bit, px::pxPfHalftoneBW,
                                                       px::pxPfHalftone};
    // The colour reductions fill large tables each time: a few of them suffice.
    const px::TPxPixelFormat request = i % 50 == 3   ? px::pxPf8BitRLE
                                       : i % 50 == 4 ? px::pxPf4Bit
                                                     : kRequests[i % std::size(kRequests)];
    px::TPxDIB image;
    try {
        image.LoadFromFile(paths[static_cast<std::size_t>(i) % paths.size()]);
        image.SetPixelFormat(request);
    } catch (const px::Exception&) {
        return;
    }
    // Every tenth write goes to a folder that is not there.
    const std::string out = folder + (i % 10 == 9 ? "/missing/out" : "/out");
    try {
        if (image.GetBitCount() == 24) {
            WritePpm(px::TPxRgbRows(image), out + ".ppm");
            px::TPxDIBCanvas canvas(image);
        } else {
            image.SaveToFile(out + ".bmp");
        }
    } catch (const px::Exception&) {
    }
    if (i % 4 == 0) {
        std::uint16_t format = 0;
        std::uintptr_t data = 0;
        px::HPALETTE palette = 0;
        image.SaveToClipboardFormat(format, data, palette);
        px::TPxDIB copy;
        copy.LoadFromClipboardFormat(format, data, palette);
        px::GlobalFree(data);
    }
}

TEST(Soak, TenThousandCyclesLeaveNothingBehind) {
    pxtest::TempDir dir;
    std::vector<std::string> paths;
    for (const pxtest::Bytes& input : Inputs()) {
        paths.push_back(dir / ("in" + std::to_string(paths.size()) + ".bmp"));
        pxtest::WriteFileBytes(paths.back(), input);
    }
    paths.push_back(dir / "never-written.bmp");

    // One round first, so that what is made once and kept (shared palettes, the heap's own
    // bookkeeping) is there before counting.
    for (int i = 0; i < 60; ++i) Cycle(i, paths, dir.Path());
    const Resources before = Measure();
    for (int i = 0; i < 10000; ++i) Cycle(i, paths, dir.Path());
    const Resources after = Measure();

    EXPECT_EQ(after.descriptors, before.descriptors);
    bool heapIsWatched = RUNNING_ON_VALGRIND != 0;
#ifdef PIXDROP_HEAP_IS_SANITIZED
    heapIsWatched = true;
#endif
    if (heapIsWatched) {
        // A watching allocator maps more as its queue of freed blocks fills; a mapping a cycle would still show.
        EXPECT_LT(after.mappings, before.mappings + 100) << "from " << before.mappings;
    } else {
        EXPECT_EQ(after.mappings, before.mappings);
    }
    EXPECT_EQ(after.sections, before.sections);
    EXPECT_EQ(after.gdiObjects, before.gdiObjects);
    EXPECT_EQ(after.globalBlocks, before.globalBlocks);
    // A byte a cycle would already show; the allocator's own slack stays far below it.
    if (!heapIsWatched) {
        EXPECT_LT(after.heapBytes, before.heapBytes + 10000) << "from " << before.heapBytes;
    }
}

}  // namespace
}  // namespace pixdrop
