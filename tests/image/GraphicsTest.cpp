/*
 * Checks palettes, drawing and canvas painting on small DIBs whose pixels are known in advance.
 * Most drawing tests load a source, draw it through a TPxDIBCanvas opened on a target, let the
 * canvas go out of scope, and then read the target back. The palette tests follow who owns a
 * handle as stores are shared, copied and deleted. Counts of GDI objects and sections, taken
 * before the action, show whether it leaves resources behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/convert/HalftoneTables.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/SectionMemory.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::BmpSpec;
using pxtest::Bytes;
using pxtest::Load;
using pxtest::Raises;
using pxtest::Rows;

// Asks for up to 256 entries and then shrinks the vector to the number returned, so its size is
// the palette's real length and can be tested directly.
std::vector<px::PALETTEENTRY> Entries(px::HPALETTE palette) {
    std::vector<px::PALETTEENTRY> entries(256);
    entries.resize(px::GetPaletteEntries(palette, 0, 256, entries.data()));
    return entries;
}

// Puts red in the high byte, the order in which the expected colours are written here; the values
// GetPixels returns have red in the low byte.
std::uint32_t Rgb(const px::PALETTEENTRY& e) { return e.peRed << 16 | e.peGreen << 8 | e.peBlue; }

// A 24-bit DIB of the given size in one colour, to draw onto.
void Blank24(px::TPxDIB& dib, int width, int height, std::uint32_t colour = 0x000000) {
    // The sizes must not be negative, since the conversion to std::size_t would turn them into
    // huge row counts.
    std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(height),
                                                 std::vector<std::uint32_t>(static_cast<std::size_t>(width), colour));
    Load(dib, BmpSpec{.width = width, .height = height, .pixels = Rows(24, rows)});
}

// Every pixel of a 24-bit DIB, top row first, as 0xRRGGBB.
std::vector<std::uint32_t> Pixels(const px::TPxDIB& dib) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < dib.InternalDIB->Height; ++y)
        for (int x = 0; x < dib.InternalDIB->Width; ++x) {
            const std::uint32_t c = dib.GetPixels(x, y);  // red in the low byte
            // Swaps the outer bytes and keeps green in place: 0x00FF8040 becomes 0x4080FF. This
            // holds for 24-bit DIBs only, because at lower depths GetPixels returns a table index.
            out.push_back((c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF));
        }
    return out;
}

// A 4 x 2 picture of four colours in every pixel format the store holds.
BmpSpec Picture(px::TPxPixelFormat format) {
    const std::vector<std::uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    const std::vector<std::vector<std::uint32_t>> indices = {{0, 1, 2, 3}, {3, 3, 0, 0}};  // bottom row first
    switch (format) {
        // One bit can tell only two colours apart, so this format has a pattern of its own in
        // black and white.
        case px::pxPf1Bit:
            return {.width = 4,
                    .height = 2,
                    .bitCount = 1,
                    .colors = {0x000000, 0xFFFFFF},
                    .pixels = Rows(1, {{0, 1, 0, 1}, {1, 1, 0, 0}})};
        case px::pxPf4Bit:
            return {
                .width = 4, .height = 2, .bitCount = 4, .clrUsed = 4, .colors = colours, .pixels = Rows(4, indices)};
        case px::pxPf8Bit:
            return {
                .width = 4, .height = 2, .bitCount = 8, .clrUsed = 4, .colors = colours, .pixels = Rows(8, indices)};
        // Literals 0, 1, 2, 3 make the bottom row; two pixels of 3 and two of 0 make the top one.
        // The pairs 0, 0 end the rows and 0, 1 ends the bitmap.
        case px::pxPf8BitRLE:
            return {.width = 4,
                    .height = 2,
                    .bitCount = 8,
                    .compression = px::BI_RLE8,
                    .clrUsed = 4,
                    .colors = colours,
                    .pixels = {0, 4, 0, 1, 2, 3, 0, 0, 2, 3, 2, 0, 0, 0, 0, 1}};
        // The same codes with two pixels to a byte: 0x01, 0x23 holds the four literals, 0x33
        // repeats index 3 and 0x00 repeats index 0.
        case px::pxPf4BitRLE:
            return {.width = 4,
                    .height = 2,
                    .bitCount = 4,
                    .compression = px::BI_RLE4,
                    .clrUsed = 4,
                    .colors = colours,
                    .pixels = {0, 4, 0x01, 0x23, 0, 0, 2, 0x33, 2, 0x00, 0, 0, 0, 1}};
        // Without a colour table the indices are replaced by the colours themselves, so the
        // picture matches the palette formats pixel for pixel.
        default: {
            std::vector<std::vector<std::uint32_t>> rows;
            for (const auto& row : indices) {
                rows.emplace_back();
                for (std::uint32_t i : row) rows.back().push_back(colours[i]);
            }
            return {.width = 4, .height = 2, .pixels = Rows(24, rows)};
        }
    }
}

TEST(Palettes, ANewDIBHasTwoBlackEntriesAndATrueColourOneNone) {
    px::TPxDIB fresh;
    const auto entries = Entries(fresh.GetPalette());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(Rgb(entries[0]), 0u);
    EXPECT_EQ(Rgb(entries[1]), 0u);
    EXPECT_EQ(fresh.GetPalette(), fresh.GetPalette()) << "made once, kept by the store";

    px::TPxDIB trueColour;
    Blank24(trueColour, 2, 2);
    EXPECT_EQ(trueColour.GetPalette(), 0u);
}

// Two separate DIBs must return the same handle in each halftone mode, so neither of them may
// delete it. The sizes are asserted first because the entries are then read by index.
TEST(Palettes, HalftoneModesShareOnePaletteEach) {
    px::TPxDIB a, b;
    a.HalftoneMode = b.HalftoneMode = px::pxHtHalftone;
    ASSERT_EQ(a.GetPalette(), b.GetPalette());
    const auto colours = Entries(a.GetPalette());
    ASSERT_EQ(colours.size(), 215u);
    EXPECT_EQ(Rgb(colours[209]), 0xFFFFFFu);
    EXPECT_EQ(Rgb(colours[214]), 0x808080u);
    EXPECT_EQ(Rgb(colours[210]), 0x800000u);

    a.HalftoneMode = b.HalftoneMode = px::pxHtHalftoneBW;
    ASSERT_EQ(a.GetPalette(), b.GetPalette());
    const auto bw = Entries(a.GetPalette());
    ASSERT_EQ(bw.size(), 2u);
    EXPECT_EQ(Rgb(bw[0]), 0u);
    EXPECT_EQ(Rgb(bw[1]), 0xFFFFFFu);
}

TEST(Palettes, SetPaletteReplacesTheColourTableNotThePixels) {
    px::TPxDIB dib;
    Load(dib, Picture(px::pxPf8Bit));
    const Bytes pixels = pxtest::BitsOf(*dib.InternalDIB);
    px::LOGPALETTE block;
    // Entry i is red i, green 2 * i and blue 7, so entry 15 is 15, 30, 7. Three different values
    // reveal channels swapped between the palette entry and the colour table.
    for (std::uint8_t i = 0; i < 16; ++i) block.palPalEntry.push_back({i, static_cast<std::uint8_t>(2 * i), 7, 0});
    const px::HPALETTE sixteen = px::CreatePalette(block);
    int changes = 0;
    dib.OnChange = [&](px::TObject*) { ++changes; };

    dib.SetPalette(sixteen);
    // A reference into the store, used again after the next SetPalette. It stays valid because the
    // store is not shared and is therefore changed in place.
    const px::TPxBitmapInfo& info = dib.InternalDIB->DIBInfos.BitmapInfo;
    EXPECT_EQ(info.bmiHeader.biClrUsed, 16u);
    EXPECT_EQ(info.bmiColors[15].rgbRed, 15);
    EXPECT_EQ(info.bmiColors[15].rgbGreen, 30);
    EXPECT_EQ(info.bmiColors[15].rgbBlue, 7);
    EXPECT_EQ(pxtest::BitsOf(*dib.InternalDIB), pixels);
    EXPECT_EQ(dib.GetPalette(), sixteen);
    EXPECT_EQ(changes, 1);

    // A zero handle resets the used-colour count but clears neither the colours nor the palette.
    dib.SetPalette(0);
    EXPECT_EQ(info.bmiHeader.biClrUsed, 0u);
    EXPECT_EQ(info.bmiColors[15].rgbRed, 15);
    EXPECT_EQ(dib.GetPalette(), sixteen) << "the store keeps the palette it had";

    const px::HPALETTE gone = px::CreatePalette(block);
    px::DeleteObject(gone);
    EXPECT_TRUE(Raises<px::EPxDIBInvalidPalette>([&] { dib.SetPalette(gone); }, "TPxDIB.SetPalette: Invalid Palette"));
}

// A store deletes its palette along with itself. A DIB that leaves a shared store but is given
// that store's palette therefore needs a copy, or its handle would die with the other DIB.
TEST(Palettes, ASharedStoresOwnPaletteIsTakenAsACopy) {
    px::TPxDIB dib;
    Load(dib, Picture(px::pxPf8Bit));
    // Counted before any palette exists, so both the shared one and the copy would show up in the
    // final count.
    const std::size_t objects = px::GdiObjectCount();
    {
        auto sharer = std::make_unique<px::TPxDIB>();
        sharer->Assign(&dib);
        const px::HPALETTE shared = dib.GetPalette();
        const auto colours = Entries(shared);

        dib.SetPalette(shared);
        EXPECT_EQ(sharer->GetPalette(), shared);
        EXPECT_NE(dib.GetPalette(), shared);
        sharer.reset();  // deletes the shared store and its palette

        // Reading the entries after the shared palette has been deleted proves that the copy does
        // not depend on it.
        const auto own = Entries(dib.GetPalette());
        ASSERT_EQ(own.size(), colours.size());
        for (std::size_t i = 0; i < own.size(); ++i) EXPECT_EQ(Rgb(own[i]), Rgb(colours[i])) << i;
    }
    EXPECT_EQ(px::GdiObjectCount(), objects + 1) << "the DIB's own palette only";
}

// A bitmap that cannot take a palette, as one that runs out of resources while rebuilding.
class PaletteRefusingBitmap : public px::TBitmap {
public:
    void SetPalette(px::HPALETTE) override { throw px::EOutOfResources("Out of system resources"); }
};

TEST(Palettes, ABitmapThatRefusesThePaletteLeavesNoCopyBehind) {
    px::TPxDIB dib;
    Load(dib, Picture(px::pxPf8Bit));
    dib.HalftoneMode = px::pxHtHalftone;
    {
        // In a halftone mode GetPalette returns the shared palette, so the mode is switched off
        // for this scope to have the store make its own. Making it before the baseline keeps it
        // from looking like something the failed assignment left behind.
        const px::TPxHalftoneModeScope direct(dib, px::pxHtNoHalftone);
        (void)dib.GetPalette();  // the store's own palette, which stays with the store
    }
    const std::size_t objects = px::GdiObjectCount();
    {
        // The block destroys the bitmap before the count is taken, so objects it still holds are
        // not counted.
        PaletteRefusingBitmap bitmap;
        EXPECT_TRUE(Raises<px::EOutOfResources>([&] { bitmap.Assign(&dib); }, "Out of system resources"));
    }
    EXPECT_EQ(px::GdiObjectCount(), objects);
    EXPECT_EQ(dib.HalftoneMode, px::pxHtHalftone);
}

TEST(Drawing, EveryFormatDrawsItsColoursDirectly) {
    for (const auto format :
         {px::pxPf1Bit, px::pxPf4Bit, px::pxPf4BitRLE, px::pxPf8Bit, px::pxPf8BitRLE, px::pxPf24Bit}) {
        SCOPED_TRACE(static_cast<int>(format));
        px::TPxDIB source;
        Load(source, Picture(format));
        ASSERT_EQ(source.GetPixelFormat(), format);
        px::TPxDIB expected;
        Load(expected, Picture(format));
        expected.SetPixelFormat(px::pxPf24Bit);

        px::TPxDIB target;
        // The fill colour occurs in none of the pictures, so a pixel that was not drawn cannot
        // pass for a correct one.
        Blank24(target, 4, 2, 0x123456);
        {
            px::TPxDIBCanvas canvas(target);
            canvas.Draw(0, 0, source);
        }
        EXPECT_EQ(Pixels(target), Pixels(expected));

        // Twice the size, mirrored left to right by a reversed rectangle.
        px::TPxDIB big;
        Blank24(big, 8, 4);
        {
            px::TPxDIBCanvas canvas(big);
            // Left is 8 and right is 0, which mirrors the picture.
            canvas.StretchDraw(px::TRect{8, 0, 0, 4}, source);
        }
        const auto small = Pixels(expected);
        const auto large = Pixels(big);
        // Each source pixel covers two by two target pixels, counted from the right. Target x = 1,
        // y = 3 comes from column (7 - 1) / 2 = 3 of row 3 / 2 = 1, index 7 in the small picture.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(large[static_cast<std::size_t>(y * 8 + x)],
                          small[static_cast<std::size_t>(y / 2 * 4 + (7 - x) / 2)])
                    << x << "," << y;
    }
}

TEST(Drawing, OntoAPaletteDIBTakesTheNearestColours) {
    px::TPxDIB source;
    Load(source, Picture(px::pxPf24Bit));
    px::TPxDIB target;
    // No table colour equals a source colour, so an exact match is impossible: white must settle
    // for 0xFFFFF0 and red for 0xF00000. The pixels start at index 0, which makes any drawing
    // visible.
    Load(target, BmpSpec{.width = 4,
                         .height = 2,
                         .bitCount = 8,
                         .clrUsed = 3,
                         .colors = {0x000000, 0xF00000, 0xFFFFF0},
                         .pixels = Rows(8, {{0, 0, 0, 0}, {0, 0, 0, 0}})});
    {
        px::TPxDIBCanvas canvas(target);
        canvas.Draw(0, 0, source);
    }
    const std::vector<std::uint32_t> top = {target.GetPixels(0, 0), target.GetPixels(1, 0), target.GetPixels(2, 0),
                                            target.GetPixels(3, 0)};
    EXPECT_EQ(top, (std::vector<std::uint32_t>{2, 2, 1, 1}));  // white, white, red, red: nearest of the three
}

TEST(Drawing, HalftonedDrawingLeavesTheDIBAndUsesOnlyTheHalftoneSet) {
    px::TPxDIB source;
    Load(source, Picture(px::pxPf24Bit));
    source.HalftoneMode = px::pxHtHalftone;
    const Bytes before = pxtest::BitsOf(*source.InternalDIB);
    const std::size_t objects = px::GdiObjectCount();

    px::TPxDIB target;
    Blank24(target, 100, 50);
    {
        px::TPxDIBCanvas canvas(target);
        // Enlarging to 100 by 50 gives every source pixel an area of 25 by 25, room for a halftone
        // pattern to appear.
        canvas.StretchDraw(px::TRect{0, 0, 100, 50}, source);
    }
    EXPECT_EQ(pxtest::BitsOf(*source.InternalDIB), before);
    EXPECT_EQ(source.GetPixelFormat(), px::pxPf24Bit);
    EXPECT_EQ(source.HalftoneMode, px::pxHtHalftone);

    std::set<std::uint32_t> halftone;
    for (const px::RGBQUAD& c : px::HalftoneColors()) halftone.insert(c.rgbRed << 16 | c.rgbGreen << 8 | c.rgbBlue);
    std::set<std::uint32_t> drawn;
    for (std::uint32_t c : Pixels(target)) drawn.insert(c);
    for (std::uint32_t c : drawn) EXPECT_TRUE(halftone.count(c)) << std::hex << c;
    // Guards against passing by accident: a target left black would use a single colour.
    EXPECT_GT(drawn.size(), 3u);
    EXPECT_EQ(px::GdiObjectCount(), objects + 0) << "shared palettes aside, nothing is left behind";
}

TEST(Drawing, AnEmptyRectangleDrawsNothing) {
    px::TPxDIB source;
    Load(source, Picture(px::pxPf8Bit));
    // The value 7 stands for a mode the drawing code does not know; with it, even a rectangle that
    // covers the whole target must leave it unchanged.
    for (const auto mode :
         {px::pxHtNoHalftone, px::pxHtHalftone, px::pxHtHalftoneBW, static_cast<px::TPxHalftoneMode>(7)}) {
        source.HalftoneMode = mode;
        px::TPxDIB target;
        Blank24(target, 4, 4, 0x123456);
        const Bytes before = pxtest::BitsOf(*target.InternalDIB);
        {
            px::TPxDIBCanvas canvas(target);
            canvas.StretchDraw(px::TRect{1, 1, 1, 4}, source);
            if (mode == 7) canvas.StretchDraw(px::TRect{0, 0, 4, 4}, source);
        }
        EXPECT_EQ(pxtest::BitsOf(*target.InternalDIB), before) << static_cast<int>(mode);
    }
}

// Widths and heights are differences of two 32-bit edges and may not fit in 32 bits themselves.
// Such a rectangle must be ignored, and the source must keep its halftone mode.
TEST(Drawing, ARectangleBeyond32BitsDrawsNothing) {
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* name;
        px::TPxHalftoneMode mode;
        px::TRect rect;
    };
    // The extents in order are 2^32 - 1, -2^31 - 1, 2^31 + 1, -2^31 and -2^31. The last two still
    // fit in 32 bits, but their absolute value does not, which matters when a reversed rectangle
    // is mirrored.
    const std::vector<Case> cases = {
        {"direct, width", px::pxHtNoHalftone, {kMin, 0, kMax, 2}},
        {"direct, reversed height", px::pxHtNoHalftone, {0, kMax, 4, -2}},
        {"halftone, width", px::pxHtHalftone, {-2, 0, kMax, 2}},
        {"halftone, width of -2^31", px::pxHtHalftone, {0, 0, kMin, 2}},
        {"black and white, height of -2^31", px::pxHtHalftoneBW, {0, 0, 4, kMin}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxDIB source;
        Load(source, Picture(px::pxPf24Bit));
        source.HalftoneMode = c.mode;
        px::TPxDIB target;
        Blank24(target, 4, 4, 0x123456);
        const Bytes before = pxtest::BitsOf(*target.InternalDIB);
        {
            px::TPxDIBCanvas canvas(target);
            canvas.StretchDraw(c.rect, source);
        }
        EXPECT_EQ(pxtest::BitsOf(*target.InternalDIB), before);
        EXPECT_EQ(source.HalftoneMode, c.mode);
    }
}

TEST(DIBCanvas, FillingPaintsTheDIBsOwnPixels) {
    px::TPxDIB dib;
    Blank24(dib, 5, 3);
    px::TPxDIB sharer;
    // Shares the store by hand: the sharer's own store is released first and the count raised to
    // 2, so both destructors stay balanced.
    sharer.ReleaseInternalDIB();
    sharer.InternalDIB = dib.InternalDIB;
    ++dib.InternalDIB->RefCount;
    int changes = 0;
    dib.OnChange = [&](px::TObject*) { ++changes; };
    {
        px::TPxDIBCanvas canvas(dib);
        canvas.Brush.Color = 0x00FF8040;  // red 0x40, green 0x80, blue 0xFF
        canvas.FillRect(px::TRect{0, 0, 5, 3});
        // The rectangle excludes its right and bottom edges, so (4, 2) is the last pixel filled.
        // The canvas shows the colour at once, while OnChange waits until the canvas is destroyed.
        EXPECT_EQ(canvas.GetPixel(4, 2), 0x00FF8040u);
        EXPECT_EQ(changes, 0);
    }
    EXPECT_EQ(changes, 1);
    for (std::uint32_t c : Pixels(dib)) EXPECT_EQ(c, 0x4080FFu);
    for (std::uint32_t c : Pixels(sharer)) EXPECT_EQ(c, 0u) << "the other DIB keeps its picture";
    EXPECT_EQ(dib.InternalDIB->RefCount, 1);
    EXPECT_EQ(sharer.InternalDIB->RefCount, 1);
}

TEST(DIBCanvas, ACompressedDIBCannotBePaintedOn) {
    px::TPxDIB dib;
    Load(dib, Picture(px::pxPf8BitRLE));
    dib.HalftoneMode = px::pxHtHalftone;
    int changes = 0;
    dib.OnChange = [&](px::TObject*) { ++changes; };
    const std::size_t objects = px::GdiObjectCount();
    const std::size_t sections = px::OpenSectionCount();
    // When a constructor throws, the destructor of that object does not run. The change
    // notification, the restored halftone mode and the unchanged section count must therefore all
    // come from the failed construction itself.
    EXPECT_TRUE(Raises<px::EOutOfResources>([&] { px::TPxDIBCanvas canvas(dib); },
                                            "TPxDIBCanvas.Create: Cannot Create Memory DC"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(dib.HalftoneMode, px::pxHtHalftone);
    EXPECT_EQ(px::GdiObjectCount(), objects + 1) << "only the DIB's own palette, which its store keeps";
    EXPECT_EQ(px::OpenSectionCount(), sections);
}

}  // namespace
