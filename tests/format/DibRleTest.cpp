/*
 * Feeds hand-written run-length code bytes through WalkRle into a LenientRleSink and compares the
 * filled band with literal indices. The walker decodes the codes and the sink writes into the
 * caller's buffer, so what lies outside the rows and columns asked for, or past the end of the
 * codes, shows up only as bytes left at 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pixdrop/format/DibRle.h"

namespace px {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The drawing's reading of a code stream: what falls in the band, one index a byte, and nothing
// refused. Bands are rows firstRow..lastRow and columns firstColumn..lastColumn.
TEST(DibRle, LenientSinkKeepsTheBandAndDropsTheRest) {
    // Codes come in byte pairs: in the odd-pixel case 0, 2, 1, 0 moves one pixel right, then 3,
    // 0xAB writes A, B, A from column 1.
    const struct Case {
        const char* name;
        int bits;
        Bytes codes;
        int firstRow, lastRow, firstColumn, lastColumn;
        Bytes band;
    } cases[] = {
        {"8: a run cut to the band's columns", 8, {4, 7}, 0, 0, 1, 2, {7, 7}},
        {"4: a run from an odd pixel starts on its high nibble",
         4,
         {0, 2, 1, 0, 3, 0xAB},
         0,
         0,
         0,
         3,
         {0, 0xA, 0xB, 0xA}},
        {"8: rows outside the band", 8, {2, 5, 0, 0, 2, 6, 0, 0, 2, 7}, 1, 1, 0, 1, {6, 6}},
        {"8: a run beyond the band and the row",
         8,
         {0, 2, 5, 0, 255, 9, 0, 0, 0, 0, 3, 4},
         0,
         1,
         3,
         5,
         {0, 0, 9, 0, 0, 0}},
        {"8: an absolute run", 8, {0, 3, 1, 2, 3, 0, 1, 4}, 0, 0, 0, 4, {1, 2, 3, 4, 0}},
        {"4: an absolute run", 4, {0, 5, 0x12, 0x34, 0x50, 0, 1, 0x66}, 0, 0, 0, 6, {1, 2, 3, 4, 5, 6, 0}},
        {"8: an absolute run cut short by the end", 8, {0, 4, 1, 2, 3}, 0, 0, 0, 3, {1, 2, 3, 0}},
        {"4: an absolute run cut short by the end", 4, {0, 6, 0x12, 0x34}, 0, 0, 0, 5, {1, 2, 3, 4, 0, 0}},
        {"8: a delta", 8, {0, 2, 1, 1, 1, 3}, 0, 1, 0, 2, {0, 0, 0, 0, 3, 0}},
        {"8: the end of bitmap", 8, {1, 5, 0, 1, 1, 6}, 0, 0, 0, 1, {5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both band limits are inclusive, hence the + 1 on each side. The zero fill is part of the
        // expected result, since skipped pixels keep it.
        Bytes band((c.lastRow - c.firstRow + 1) * (c.lastColumn - c.firstColumn + 1), 0);
        if (c.bits == 4) {
            LenientRleSink<4> sink(band.data(), c.firstRow, c.lastRow, c.firstColumn, c.lastColumn);
            WalkRle<4>(c.codes, sink);
        } else {
            LenientRleSink<8> sink(band.data(), c.firstRow, c.lastRow, c.firstColumn, c.lastColumn);
            WalkRle<8>(c.codes, sink);
        }
        EXPECT_EQ(band, c.band);
    }
}

}  // namespace
}  // namespace px
