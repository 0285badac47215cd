// The text pxdib shows on a terminal while it works.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/pxdib/PxDibProgress.h"
#include "support/TempDir.h"

namespace {

using pixdrop::BarLine;
using pixdrop::WorkingLine;

// The line is the words, a bracketed bar and a percentage padded to four characters, with the last
// column left free. At 30 columns that is 29 characters: 8 for "Reducing", 13 cells, and 8 for the
// spaces, brackets and percentage.
TEST(PxDibProgress, BarFillsTheTerminalButItsLastColumn) {
    struct Case {
        const char* words;
        int percent;
        int columns;
        std::string line;
    };
    // Filled cells round down: 50% of 13 cells is 6.5 and shows 6, and 30% of 6 cells is 1.8 and
    // shows 1.
    const std::vector<Case> cases = {
        {"Reducing", 0, 30, "Reducing [             ]   0%"},
        {"Reducing", 50, 30, "Reducing [######       ]  50%"},
        {"Reducing", 100, 30, "Reducing [#############] 100%"},
        // Out-of-range counts are held to the bar.
        {"Reducing", 150, 30, "Reducing [#############] 100%"},
        {"Reducing", -5, 30, "Reducing [             ]   0%"},
        // Too narrow for the words and a bar of ten: the words give way, at a word where they can.
        {"Reducing to 256 colours", 30, 30, "Reducing to [###       ]  30%"},
        {"Reducing to 256 colours", 30, 26, "Reducin [###       ]  30%"},
        // Narrower than the bar itself: the bar alone, then the percentage alone.
        {"Reducing", 30, 15, " [#     ]  30%"},
        {"Reducing", 30, 6, " 30%"},
        {"Reducing", 30, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.words) + " at " + std::to_string(c.columns));
        const std::string line = BarLine(c.words, c.percent, c.columns);
        EXPECT_EQ(line, c.line);
        // Only an upper bound, because the percentage alone may be shorter than the room. The max
        // keeps a width of 0 from becoming a huge size_t.
        EXPECT_LE(line.size(), static_cast<std::size_t>(std::max(c.columns - 1, 0)));
    }
    // Here the fill must be exact. At 40 columns the 23 characters of words and the 18 of the
    // smallest bar with its percentage exceed 39, so something has to give way without leaving the
    // line short.
    for (const int columns : {40, 80, 200}) {
        EXPECT_EQ(BarLine("Reducing to 256 colours", 42, columns).size(), static_cast<std::size_t>(columns - 1));
    }
}

// The arguments after the words are the turn of the spinner, the seconds elapsed and the columns.
// Zero seconds are left out.
TEST(PxDibProgress, WorkingLineTurnsAndCountsSeconds) {
    EXPECT_EQ(WorkingLine("Resizing to 6000x4000", 0, 0, 80), "Resizing to 6000x4000... |");
    EXPECT_EQ(WorkingLine("Resizing to 6000x4000", 1, 0, 80), "Resizing to 6000x4000... /");
    // Turn 6 shows what turn 2 would in a cycle of four signs.
    EXPECT_EQ(WorkingLine("Resizing to 6000x4000", 6, 12, 80), "Resizing to 6000x4000... - 12 s");
    // Too narrow for everything: the text is cut to 19 characters, even inside a word, and the
    // spinner and seconds are dropped.
    EXPECT_EQ(WorkingLine("Resizing to 6000x4000", 7, 3, 20), "Resizing to 6000x40");
}

TEST(PxDibProgress, SaysWhatAChangeOfFormatDoes) {
    using pixdrop::FormatChangeWords;
    struct Case {
        px::TPxPixelFormat from;
        px::TPxPixelFormat to;
        const char* words;
    };
    // The words follow the order of the work: decode, change the depth or halftone, compress. A
    // step that does not apply is left out, so 8 bits to RLE8 only compresses.
    const std::vector<Case> cases = {
        {px::pxPf24Bit, px::pxPf8Bit, "Reducing to 256 colours"},
        {px::pxPf24Bit, px::pxPf4Bit, "Reducing to 16 colours"},
        {px::pxPf8Bit, px::pxPf1Bit, "Reducing to black and white"},
        {px::pxPf24Bit, px::pxPf8BitRLE, "Reducing to 256 colours and compressing (RLE8)"},
        {px::pxPf8Bit, px::pxPf8BitRLE, "Compressing (RLE8)"},
        {px::pxPf8BitRLE, px::pxPf24Bit, "Decoding RLE8 and expanding to 24 bits"},
        {px::pxPf4BitRLE, px::pxPf8BitRLE, "Decoding RLE4, expanding to 8 bits and compressing (RLE8)"},
        {px::pxPf24Bit, px::pxPfHalftone, "Halftoning onto 215 colours"},
        {px::pxPf4BitRLE, px::pxPfHalftoneBW, "Decoding RLE4 and halftoning in black and white"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatChangeWords(c.from, c.to), c.words);
}

TEST(PxDibProgress, SpeaksForTheLibrarysMessages) {
    using pixdrop::ProgressWords;
    // The two format names in the message are turned into the same words FormatChangeWords gives
    // for that pair.
    EXPECT_EQ(ProgressWords("PixelFormat 24Bit -> 8BitRLE"), "Reducing to 256 colours and compressing (RLE8)");
    EXPECT_EQ(ProgressWords("PixelFormat 8Bit -> 4Bit"), "Reducing to 16 colours");
    // What it does not know it shows as it stands.
    EXPECT_EQ(ProgressWords("PixelFormat 24Bit -> 7Bit"), "PixelFormat 24Bit -> 7Bit");
    EXPECT_EQ(ProgressWords("Loading"), "Loading");
    // The halftone mode adds a second step to the words only when it is on.
    EXPECT_EQ(pixdrop::ResizeWords(6000, 4000, px::pxHtNoHalftone), "Resizing to 6000x4000");
    EXPECT_EQ(pixdrop::ResizeWords(60, 40, px::pxHtHalftone), "Resizing to 60x40 and halftoning onto 215 colours");
}

TEST(PxDibProgress, AssumesEightyColumnsWhereNoTerminalTells) {
    pxtest::TempDir dir;
    std::FILE* file = std::fopen((dir / "progress").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // A regular file has no terminal width to report, so the fallback is what comes back. EXPECT
    // rather than ASSERT lets the fclose below run on a mismatch too.
    EXPECT_EQ(pixdrop::TerminalColumns(fileno(file)), 80);
    std::fclose(file);
}

}  // namespace
