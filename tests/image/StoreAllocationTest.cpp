// What a DIB keeps when the memory for a new store cannot be had. The program replaces the
// allocator so that one allocation of a chosen size fails; it is its own test program for that.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/SectionMemory.h"
#include "pixdrop/platform/Streams.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

// When not 0, the next allocation of exactly this many bytes fails.
std::atomic<std::size_t> gRefusedSize{0};

bool Refused(std::size_t size) {
    std::size_t expected = size;
    return size != 0 && gRefusedSize.compare_exchange_strong(expected, 0);
}

}  // namespace

void* operator new(std::size_t size) {
    if (Refused(size)) throw std::bad_alloc();
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (Refused(size)) return nullptr;
    return std::malloc(size != 0 ? size : 1);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// A memory checker that brings its own allocator takes these allocations over; refusals then
// cannot be made.
bool AllocationsComeHere() {
    constexpr std::size_t kProbe = 4099;
    gRefusedSize = kProbe;
    try {
        ::operator delete(::operator new(kProbe));
    } catch (const std::bad_alloc&) {
        return true;
    }
    gRefusedSize = 0;
    return false;
}

using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::Load;
using pxtest::Rows;

const Bytes kPicture = BuildBmp({.width = 3,
                                 .height = 2,
                                 .bitCount = 8,
                                 .clrUsed = 3,
                                 .colors = {0xFF0000, 0x00FF00, 0x0000FF},
                                 .pixels = Rows(8, {{0, 1, 2}, {2, 1, 0}})});

TEST(StoreAllocation, AStoreThatCannotBeMadeLeavesTheDIBAsItWas) {
    if (!AllocationsComeHere()) GTEST_SKIP() << "the allocator is not this program's";
    px::TMemoryStream file(BuildBmp({.width = 5, .pixels = Rows(24, {{1, 2, 3, 4, 5}})}));
    px::TPxDIB clipped;
    std::uint16_t format = 0;
    std::uintptr_t block = 0;
    px::HPALETTE palette = 0;
    clipped.SaveToClipboardFormat(format, block, palette);
    px::TBitmap bitmap;
    bitmap.SetWidth(2);
    bitmap.SetHeight(2);

    struct Case {
        const char* name;
        bool shared;  // another DIB shares the store
        std::function<void(px::TPxDIB&)> action;
        int changes;  // a canvas notifies even when it cannot be made
    };
    const std::vector<Case> cases = {
        {"load from a stream", false, [&](px::TPxDIB& d) { d.LoadFromStream(file); }, 0},
        {"load from the clipboard", false, [&](px::TPxDIB& d) { d.LoadFromClipboardFormat(format, block, 0); }, 0},
        {"assign nothing", false, [](px::TPxDIB& d) { d.Assign(nullptr); }, 0},
        {"assign a bitmap", false, [&](px::TPxDIB& d) { d.Assign(&bitmap); }, 0},
        {"width", false, [](px::TPxDIB& d) { d.SetWidth(5); }, 0},
        {"height", false, [](px::TPxDIB& d) { d.SetHeight(-2); }, 0},
        {"bit count", false, [](px::TPxDIB& d) { d.SetBitCount(24); }, 0},
        {"pixel format of a shared store", true, [](px::TPxDIB& d) { d.SetPixelFormat(px::pxPf24Bit); }, 0},
        // A change that would announce its progress announces nothing when the copy fails.
        {"colour reduction of a shared store", true, [](px::TPxDIB& d) { d.SetPixelFormat(px::pxPf4Bit); }, 0},
        {"canvas on a shared store", true, [](px::TPxDIB& d) { px::TPxDIBCanvas canvas(d); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxDIB dib;
        Load(dib, kPicture);
        px::TPxDIB sharer;
        if (c.shared) sharer.Assign(&dib);
        int changes = 0;
        dib.OnChange = [&](px::TObject*) { ++changes; };
        int progress = 0;
        dib.OnProgress = [&](px::TObject*, px::TProgressStage, std::uint8_t, bool, const px::TRect&,
                             const std::string&) { ++progress; };
        px::TPxInternalDIB* store = dib.InternalDIB;
        const std::int32_t references = store->RefCount;
        const Bytes pixels = pxtest::BitsOf(*store);
        const std::size_t sections = px::OpenSectionCount();
        const std::size_t objects = px::GdiObjectCount();

        gRefusedSize = sizeof(px::TPxInternalDIB);
        EXPECT_THROW(c.action(dib), std::bad_alloc);
        gRefusedSize = 0;

        ASSERT_EQ(dib.InternalDIB, store);
        EXPECT_EQ(store->RefCount, references);
        EXPECT_EQ(pxtest::BitsOf(*store), pixels);
        EXPECT_EQ(dib.GetWidth(), 3);
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(progress, 0);
        EXPECT_EQ(px::OpenSectionCount(), sections);
        EXPECT_EQ(px::GdiObjectCount(), objects);
    }
    px::GlobalFree(block);
}

}  // namespace
