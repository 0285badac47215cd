/*
 * Takes section handles through creation, mapping, unmapping and closing, and checks the count of
 * open sections on the way. A closed section stays counted until its last view is unmapped, so the
 * tests that look at OpenSectionCount compare it with a value taken beforehand. Refusals come back
 * as return values: a handle of 0, a null view or false.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/SectionMemory.h"

namespace px {
namespace {

// Each size comes twice: the memory of a small section that went may serve the next one.
TEST(SectionMemory, SectionsAreZeroFilledAndMapToTheSameMemory) {
    const std::size_t before = OpenSectionCount();
    // One byte, one byte more than 4096, and 5 MiB, so that both small and large sections are made
    // with sizes that are no round power of two.
    for (std::uint64_t size : {std::uint64_t{1}, std::uint64_t{1}, std::uint64_t{4097}, std::uint64_t{4097},
                               std::uint64_t{5} << 20, std::uint64_t{5} << 20}) {
        const HANDLE section = CreateSection(size);
        ASSERT_NE(section, 0u);
        auto* bits = static_cast<std::uint8_t*>(MapSection(section));
        ASSERT_NE(bits, nullptr);
        EXPECT_TRUE(std::all_of(bits, bits + size, [](std::uint8_t b) { return b == 0; }));
        // The pattern left here would show up in the next section of the same size if reused
        // memory were not cleared.
        std::fill(bits, bits + size, 0xAB);
        auto* again = static_cast<std::uint8_t*>(MapSection(section));
        // The second mapping gives the same address but counts as a view of its own, which is why
        // two unmaps succeed below.
        EXPECT_EQ(again, bits);
        EXPECT_TRUE(UnmapSectionView(again));
        EXPECT_TRUE(UnmapSectionView(bits));
        EXPECT_TRUE(CloseSection(section));
    }
    EXPECT_EQ(OpenSectionCount(), before);
}

TEST(SectionMemory, LargeSectionsStartOnAHugePageBoundary) {
#ifdef _WIN32
    GTEST_SKIP() << "the system's file mappings are placed by the system";
#elif defined(__EMSCRIPTEN__)
    GTEST_SKIP() << "WebAssembly's memory has no pages to map: sections come from the heap";
#endif
    const HANDLE section = CreateSection(std::uint64_t{8} << 20);
    void* bits = MapSection(section);
    // 2u << 20 is 2 MiB, so a remainder of 0 puts the 8 MiB section on a 2 MiB boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bits) % (2u << 20), 0u);
    UnmapSectionView(bits);
    CloseSection(section);
}

TEST(SectionMemory, MoreThanTheAddressSpaceHoldsIsRefused) {
    // Cut to 32 bits, 1 << 32 becomes 0 and (1 << 32) + 4096 becomes 4096, so the size must be
    // checked before it is narrowed.
    if constexpr (sizeof(std::size_t) >= 8) GTEST_SKIP() << "a 64-bit address space holds any section asked for";
    // Sizes that a 32-bit size_t would wrap round to a small block.
    for (const std::uint64_t size : {std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 4096})
        EXPECT_EQ(CreateSection(size), 0u) << size;
}

TEST(SectionMemory, MemoryLivesUntilClosedAndUnmapped) {
    const std::size_t before = OpenSectionCount();
    const HANDLE section = CreateSection(100);
    void* bits = MapSection(section);
    EXPECT_TRUE(CloseSection(section));
    EXPECT_EQ(OpenSectionCount(), before + 1);  // the view still holds it
    // Closing ends the handle at once: it can be neither mapped nor closed again, though the
    // memory lives on for the view.
    EXPECT_EQ(MapSection(section), nullptr);
    EXPECT_FALSE(CloseSection(section));
    EXPECT_TRUE(UnmapSectionView(bits));
    EXPECT_EQ(OpenSectionCount(), before);
    EXPECT_FALSE(UnmapSectionView(bits));
}

TEST(SectionMemory, RefusesWhatItCannotGive) {
    EXPECT_EQ(CreateSection(0), 0u);
    EXPECT_EQ(CreateSection(std::uint64_t{1} << 60), 0u);
    EXPECT_EQ(MapSection(0), nullptr);
    int local = 0;
    EXPECT_FALSE(UnmapSectionView(&local));
    EXPECT_FALSE(CloseSection(0));
}

// Under the AddressSanitizer a step past a buffer is caught even inside its last page.
TEST(SectionMemory, BytesPastTheSizeAreFencedUnderTheSanitizer) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "built without the AddressSanitizer";
#else
    const HANDLE section = CreateSection(10);
    auto* bits = static_cast<volatile std::uint8_t*>(MapSection(section));
    bits[9] = 1;
    // Index 9 is the last of the ten bytes and 10 the first beyond them. The death test runs the
    // write in a child process, so this one can still unmap and close.
    EXPECT_DEATH(bits[10] = 1, "use-after-poison");
    EXPECT_TRUE(UnmapSectionView(const_cast<std::uint8_t*>(bits)));
    EXPECT_TRUE(CloseSection(section));
    // Freed and mapped again, the same pages are whole once more.
    const HANDLE again = CreateSection(4096);
    auto* whole = static_cast<volatile std::uint8_t*>(MapSection(again));
    // Byte 4095 would still be fenced if the mark set for the ten-byte section had stayed behind.
    whole[4095] = 1;
    EXPECT_TRUE(UnmapSectionView(const_cast<std::uint8_t*>(whole)));
    EXPECT_TRUE(CloseSection(again));
#endif
}

}  // namespace
}  // namespace px
