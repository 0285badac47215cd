// Global memory: blocks behind handles, locked and unlocked, counted while they live.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pixdrop/platform/GlobalMemory.h"
#include "pixdrop/platform/HandleCounts.h"

namespace px {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(GlobalMemory, BlocksAllocateLockAndFree) {
    const std::size_t before = GlobalBlockCount();
    struct Case {
        std::uint32_t flags;
        std::size_t bytes;
    };
    for (const Case& c :
         {Case{GMEM_MOVEABLE | GMEM_ZEROINIT, 16}, Case{GMEM_MOVEABLE, 5}, Case{0, 0}, Case{GMEM_ZEROINIT, 4096}}) {
        SCOPED_TRACE(c.bytes);
        const HGLOBAL block = GlobalAlloc(c.flags, c.bytes);
        ASSERT_NE(block, 0u);
        EXPECT_EQ(GlobalBlockCount(), before + 1);
        EXPECT_EQ(GlobalSize(block), c.bytes);
        auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Bytes(p, p + c.bytes), Bytes(c.bytes, 0));
        std::memset(p, 0xAB, c.bytes);
        EXPECT_EQ(GlobalLock(block), p);
        EXPECT_TRUE(GlobalUnlock(block));   // still locked once
        EXPECT_FALSE(GlobalUnlock(block));  // unlocked now
        EXPECT_FALSE(GlobalUnlock(block));  // was not locked
        p = static_cast<std::uint8_t*>(GlobalLock(block));
        EXPECT_EQ(Bytes(p, p + c.bytes), Bytes(c.bytes, 0xAB));
        EXPECT_EQ(GlobalFree(block), 0u);  // locked or not
        EXPECT_EQ(GlobalBlockCount(), before);
#ifndef _WIN32
        // The system's own handles are not to be used once freed; the stand-in's say so.
        EXPECT_EQ(GlobalLock(block), nullptr);
        EXPECT_EQ(GlobalSize(block), 0u);
        EXPECT_FALSE(GlobalUnlock(block));
        EXPECT_EQ(GlobalFree(block), block);
#endif
    }
    const HGLOBAL a = GlobalAlloc(0, 0), b = GlobalAlloc(0, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(GlobalLock(a), GlobalLock(b));
    EXPECT_EQ(GlobalBlockCount(), before + 2);
    GlobalFree(a);
    GlobalFree(b);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_MAX), 0u);
    EXPECT_EQ(GlobalLock(0), nullptr);
    EXPECT_EQ(GlobalBlockCount(), before);
}

}  // namespace
}  // namespace px
