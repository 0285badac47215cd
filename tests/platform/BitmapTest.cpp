// TBitmap: empty and sized bitmaps of every pixel format, their palettes, canvases and files.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pixdrop/platform/Bitmap.h"
#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/Streams.h"
#include "support/BmpBuilder.h"
#include "support/DibInfo.h"
#include "support/Leaks.h"
#include "support/Raises.h"

namespace px {
namespace {

using namespace pxtest::colors;
using pxtest::Bytes;
using pxtest::Colors;
using pxtest::Decode;
using pxtest::Info;
using pxtest::kDefault16;
using pxtest::kMono;
using pxtest::kPicture;
using pxtest::Le32;
using pxtest::Logical;
using pxtest::Raises;
using pxtest::TableOf;

// Reads the picture as 32-bit colours whatever the bitmap's own depth. The negative height asks
// for the top row first, so pixel i of the result lies at x = i % width, y = i / width, the same
// order Paint uses. At 32 bits rows need no padding, which is why width * height * 4 bytes are
// enough.
Colors PixelsOf(TBitmap& bitmap) {
    const int width = bitmap.GetWidth(), height = bitmap.GetHeight();
    BITMAPINFO info = Info(width, -height, 32);
    Bytes bits(static_cast<std::size_t>(width * height * 4));
    const TScreenDC screen;
    EXPECT_EQ(GetDIBits(screen.Handle(), bitmap.GetHandle(), 0, static_cast<std::uint32_t>(height), bits.data(), &info,
                        DIB_RGB_COLORS),
              height);
    return Decode(info, bits.data());
}

// The bitmap's own colour table, as GetDIBits reads it at the bitmap's depth.
Colors OwnTable(TBitmap& bitmap, int bits) {
    BITMAPINFO info = Info(bitmap.GetWidth(), bitmap.GetHeight(), bits);
    const TScreenDC screen;
    // With no buffer and zero lines GetDIBits copies no pixels and only fills in the header and
    // colour table.
    GetDIBits(screen.Handle(), bitmap.GetHandle(), 0, 0, nullptr, &info, DIB_RGB_COLORS);
    return TableOf(info);
}

// Sets pixels row by row from the top left: at width 2, entry 3 lands at (1, 1). Going through the
// canvas means that each colour is reduced to what the bitmap's format can hold. The width must
// not be zero, as it divides the index.
void Paint(TBitmap& bitmap, const Colors& pixels) {
    const int width = bitmap.GetWidth();
    for (std::size_t i = 0; i < pixels.size(); ++i)
        bitmap.Canvas().SetPixel(static_cast<int>(i) % width, static_cast<int>(i) / width, pixels[i]);
}

// The format is set before the sides, so on a new bitmap there is no picture yet that would have
// to be converted.
TBitmap& Sized(TBitmap& bitmap, TPixelFormat format, int width, int height) {
    bitmap.SetPixelFormat(format);
    bitmap.SetWidth(width);
    bitmap.SetHeight(height);
    return bitmap;
}

using Bitmap = pxtest::Leaks;

TEST_F(Bitmap, EmptyUntilBothSidesArePositive) {
    struct Case {
        int width, height;
        bool empty;
        int keptWidth;
    };
    // A negative width is kept as 0, so -1 x 2 behaves like 0 x 2. A single positive side is
    // remembered, but makes no bitmap and no handle.
    for (const Case& c :
         {Case{0, 0, true, 0}, Case{3, 0, true, 3}, Case{0, 2, true, 0}, Case{3, 2, false, 3}, Case{-1, 2, true, 0}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TBitmap bitmap;
        int changes = 0;
        bitmap.OnChange = [&](TObject*) { ++changes; };
        EXPECT_TRUE(bitmap.GetEmpty());
        bitmap.SetWidth(c.width);
        bitmap.SetHeight(c.height);
        EXPECT_EQ(bitmap.GetEmpty(), c.empty);
        EXPECT_EQ(bitmap.GetHandle() == 0, c.empty);
        EXPECT_EQ(bitmap.GetWidth(), c.keptWidth);
        EXPECT_EQ(bitmap.GetHeight(), c.height);
        // One notification for each side that really changes: 3 x 2 gives two, while -1 x 2 gives
        // one because the width stays 0.
        EXPECT_EQ(changes, (c.keptWidth != 0) + (c.height != 0));
    }
}

TEST_F(Bitmap, PixelFormatsMakeTheirKindOfBitmap) {
    struct Case {
        TPixelFormat format;
        int bits, stride;
        bool dib;
        std::size_t tableSize;
        Colors tableStart;
    };
    // Strides are for 5 pixels, rounded up to 4 bytes: 5 bits and 20 bits both fit in 4, 5 bytes
    // become 8, 15 become 16, and 20 stay 20. Only pfDevice is not a DIB section, which shows as a
    // null bmBits.
    const Case cases[] = {
        {TPixelFormat::pfDevice, 32, 20, false, 0, {}},     {TPixelFormat::pf1bit, 1, 4, true, 2, {K, W}},
        {TPixelFormat::pf4bit, 4, 4, true, 16, kDefault16}, {TPixelFormat::pf8bit, 8, 8, true, 256, kDefault16},
        {TPixelFormat::pf24bit, 24, 16, true, 0, {}},       {TPixelFormat::pf32bit, 32, 20, true, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        TBitmap bitmap;
        Sized(bitmap, c.format, 5, 3);
        EXPECT_EQ(bitmap.GetPixelFormat(), c.format);
        BITMAP description{};
        ASSERT_NE(GetObject(bitmap.GetHandle(), sizeof description, &description), 0);
        EXPECT_EQ(description.bmBitsPixel, c.bits);
        EXPECT_EQ(description.bmWidthBytes, c.stride);
        EXPECT_EQ(description.bmWidth, 5);
        EXPECT_EQ(description.bmHeight, 3);
        EXPECT_EQ(description.bmBits != nullptr, c.dib);
        if (c.tableSize != 0) {
            const Colors table = OwnTable(bitmap, c.bits);
            EXPECT_EQ(table.size(), c.tableSize);
            // Only the start of the table is compared: for 8 bits that is the first 16 of 256
            // entries.
            EXPECT_EQ(Colors(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(c.tableStart.size())),
                      c.tableStart);
        }
        EXPECT_EQ(PixelsOf(bitmap), Colors(15, W));  // a new bitmap is white
    }
}

TEST_F(Bitmap, TableComesFromThePalette) {
    struct Case {
        TPixelFormat format;
        int bits;
        Colors table;
    };
    // The palette has three colours but a one-bit table has room for two, so blue is dropped
    // there.
    for (const Case& c : {Case{TPixelFormat::pf8bit, 8, {R, G, B}}, Case{TPixelFormat::pf1bit, 1, {R, G}}}) {
        // Both orders must end alike. A palette given to an empty bitmap has to wait until the
        // bitmap is made; one given later has to replace the table of an existing bitmap.
        for (const bool paletteFirst : {true, false}) {
            SCOPED_TRACE(std::to_string(c.bits) + (paletteFirst ? " palette first" : " size first"));
            TBitmap bitmap;
            const HPALETTE palette = CreatePalette(Logical({R, G, B}));
            if (paletteFirst) bitmap.SetPalette(palette);
            Sized(bitmap, c.format, 2, 2);
            if (!paletteFirst) bitmap.SetPalette(palette);
            // The bitmap keeps the very handle it was given and owns it from then on, so the test
            // does not delete it.
            EXPECT_EQ(bitmap.GetPalette(), palette);
            EXPECT_TRUE(bitmap.PaletteModified);
            EXPECT_EQ(OwnTable(bitmap, c.bits), c.table);
        }
    }
    // A new palette recolours the pixels it already has; the old palette goes.
    TBitmap bitmap;
    Sized(bitmap, TPixelFormat::pf4bit, 2, 1);
    Paint(bitmap, {W, K});  // indices 15 and 0
    // Green fills the fourteen entries that no pixel uses, so a pixel with a wrong index would
    // show up as green. Entries 15 and 0 become red and blue, which must recolour the white and
    // black pixels without repainting them.
    Colors sixteen(16, G);
    sixteen[15] = R;
    sixteen[0] = B;
    const HPALETTE first = CreatePalette(Logical(sixteen));
    bitmap.SetPalette(first);
    EXPECT_EQ(PixelsOf(bitmap), (Colors{R, B}));
    bitmap.SetPalette(CreatePalette(Logical(kDefault16)));
    // DeleteObject fails on a handle that no longer exists, which shows that SetPalette freed the
    // palette it replaced.
    EXPECT_FALSE(DeleteObject(first));  // already freed
    EXPECT_EQ(PixelsOf(bitmap), (Colors{W, K}));
}

TEST_F(Bitmap, ResizeAndReformatKeepThePicture) {
    // The list has no pf1bit, because a table of two colours could not keep R, G, B and K apart.
    for (const TPixelFormat format : {TPixelFormat::pfDevice, TPixelFormat::pf4bit, TPixelFormat::pf8bit,
                                      TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        SCOPED_TRACE(static_cast<int>(format));
        TBitmap bitmap;
        Sized(bitmap, format, 2, 2);
        Paint(bitmap, {R, G, B, K});
        TCanvas& canvas = bitmap.Canvas();
        // The old pixels keep their coordinates rather than their index: the row R, G becomes R,
        // G, W, and the new column is white.
        bitmap.SetWidth(3);
        EXPECT_EQ(PixelsOf(bitmap), (Colors{R, G, W, B, K, W}));
        canvas.SetPixel(2, 1, R);  // the same canvas draws on the new bitmap
        EXPECT_EQ(&bitmap.Canvas(), &canvas);
        EXPECT_EQ(PixelsOf(bitmap), (Colors{R, G, W, B, K, R}));
        bitmap.SetHeight(1);
        EXPECT_EQ(PixelsOf(bitmap), (Colors{R, G, W}));
        // Rows cut off by the smaller height are gone for good: growing back to 2 brings a white
        // row, not B, K and R.
        bitmap.SetHeight(2);
        EXPECT_EQ(PixelsOf(bitmap), (Colors{R, G, W, W, W, W}));
        // Width 0 drops the picture but not the height, so setting the width to 1 afterwards makes
        // a white 1 x 2 bitmap.
        bitmap.SetWidth(0);
        EXPECT_TRUE(bitmap.GetEmpty());
        bitmap.SetWidth(1);
        EXPECT_EQ(PixelsOf(bitmap), (Colors{W, W}));  // nothing to keep from an empty bitmap
    }

    struct Step {
        TPixelFormat format;
        Colors pixels;
    };
    TBitmap bitmap;
    Sized(bitmap, TPixelFormat::pf24bit, 2, 2);
    Paint(bitmap, {R, W, B, K});
    // One bitmap passes through the formats in turn, so losses add up. Four bits and the device
    // format still hold all four colours; one bit turns red and blue black and leaves only white
    // as white, and the later 32-bit step cannot bring them back.
    for (const Step& step : {Step{TPixelFormat::pf4bit, {R, W, B, K}}, Step{TPixelFormat::pfDevice, {R, W, B, K}},
                             Step{TPixelFormat::pf1bit, {K, W, K, K}}, Step{TPixelFormat::pf32bit, {K, W, K, K}}}) {
        bitmap.SetPixelFormat(step.format);
        EXPECT_EQ(bitmap.GetPixelFormat(), step.format);
        EXPECT_EQ(PixelsOf(bitmap), step.pixels) << static_cast<int>(step.format);
    }
}

// The right and bottom edges of a rectangle are not filled: {1, 1, 3, 3} covers x 1 to 2 and y 1
// to 2, four pixels of the 4 x 3 bitmap. The canvas is fetched before any bitmap exists, so it
// must find the one that Sized makes later.
TEST_F(Bitmap, CanvasFillRectLands) {
    for (const TPixelFormat format :
         {TPixelFormat::pfDevice, TPixelFormat::pf1bit, TPixelFormat::pf8bit, TPixelFormat::pf24bit}) {
        TBitmap bitmap;
        TCanvas& canvas = bitmap.Canvas();  // made while still empty
        Sized(bitmap, format, 4, 3);
        canvas.Brush.Color = K;
        canvas.FillRect(TRect{1, 1, 3, 3});
        EXPECT_EQ(PixelsOf(bitmap), (Colors{W, W, W, W, W, K, K, W, W, K, K, W})) << static_cast<int>(format);
        EXPECT_EQ(canvas.GetPixel(1, 2), K);
        EXPECT_EQ(canvas.GetPixel(0, 0), W);
    }
}

TEST_F(Bitmap, DrawsScaledOntoAnotherCanvas) {
    TBitmap source;
    Sized(source, TPixelFormat::pf8bit, 2, 1);
    Paint(source, {R, B});
    struct Case {
        const char* name;
        std::uint32_t copyMode;
        TRect rect;
        Colors pixels;
    };
    // Left 4 and right 0 give a negative width, which mirrors the source, so red ends up on the
    // right. SRCINVERT is an exclusive or with the white background: red 0x0000FF gives 0xFFFF00
    // and blue 0xFF0000 gives 0x00FFFF. Pixels outside the rectangle stay white.
    const Case cases[] = {
        {"stretched", SRCCOPY, {0, 0, 4, 2}, {R, R, B, B, R, R, B, B}},
        {"placed", SRCCOPY, {1, 1, 3, 2}, {W, W, W, W, W, R, B, W}},
        {"mirrored", SRCCOPY, {4, 0, 0, 1}, {B, B, R, R, W, W, W, W}},
        {"inverted over white", SRCINVERT, {0, 0, 2, 1}, {0xFFFF00, 0x00FFFF, W, W, W, W, W, W}},
    };
    for (const Case& c : cases) {
        TBitmap dest;
        Sized(dest, TPixelFormat::pfDevice, 4, 2);
        dest.Canvas().CopyMode = c.copyMode;
        dest.Canvas().StretchDraw(c.rect, source);
        EXPECT_EQ(PixelsOf(dest), c.pixels) << c.name;
    }
    TBitmap dest;
    Sized(dest, TPixelFormat::pf24bit, 3, 1);
    // Draw takes only a position and uses the source's own size, so its two pixels fill columns 1
    // and 2.
    dest.Canvas().Draw(1, 0, source);
    EXPECT_EQ(PixelsOf(dest), (Colors{W, R, B}));
}

TEST_F(Bitmap, StreamRoundTrip) {
    struct Case {
        TPixelFormat format;
        int bits;
        std::uint32_t colors, offset, size;
        TPixelFormat loaded;
        Colors pixels;
    };
    // The offset is 14 + 40 bytes of headers plus 4 for each table entry: 62 for 2 colours, 118
    // for 16, 1078 for 256. The size adds two padded rows of 3 pixels, 2 * 4 bytes up to 8 bits
    // and 2 * 12 bytes at 24 bits. Device and 32-bit bitmaps are saved at 24 bits, so they load as
    // pf24bit.
    const Case cases[] = {
        {TPixelFormat::pfDevice, 24, 0, 54, 78, TPixelFormat::pf24bit, kPicture},
        {TPixelFormat::pf1bit, 1, 2, 62, 70, TPixelFormat::pf1bit, kMono},
        {TPixelFormat::pf4bit, 4, 16, 118, 126, TPixelFormat::pf4bit, kPicture},
        {TPixelFormat::pf8bit, 8, 256, 1078, 1086, TPixelFormat::pf8bit, kPicture},
        {TPixelFormat::pf24bit, 24, 0, 54, 78, TPixelFormat::pf24bit, kPicture},
        {TPixelFormat::pf32bit, 24, 0, 54, 78, TPixelFormat::pf24bit, kPicture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        TBitmap bitmap;
        Sized(bitmap, c.format, 3, 2);
        Paint(bitmap, kPicture);
        TMemoryStream saved;
        bitmap.SaveToStream(saved);
        const Bytes& file = saved.Bytes();
        ASSERT_EQ(file.size(), c.size);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        // The offsets follow the BMP layout: file size at 2, start of the bits at 10, header size
        // at 14, then width, height, depth, compression, image size at 34 and colours used at 46.
        // The positive height says that rows are stored bottom-up.
        EXPECT_EQ(Le32(file, 2), c.size);
        EXPECT_EQ(Le32(file, 10), c.offset);
        EXPECT_EQ(Le32(file, 14), 40u);
        EXPECT_EQ(Le32(file, 18), 3u);
        EXPECT_EQ(Le32(file, 22), 2u);
        // The depth is a 16-bit field, but values up to 24 fit in its low byte.
        EXPECT_EQ(file[28], c.bits);
        EXPECT_EQ(Le32(file, 30), BI_RGB);
        EXPECT_EQ(Le32(file, 34), c.size - c.offset);
        EXPECT_EQ(Le32(file, 46), c.colors);

        TBitmap loaded;
        int changes = 0;
        loaded.OnChange = [&](TObject*) { ++changes; };
        TMemoryStream in(file);
        loaded.LoadFromStream(in);
        // A load changes format, width, height and picture together, yet must announce itself only
        // once.
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(loaded.GetPixelFormat(), c.loaded);
        EXPECT_EQ(loaded.GetWidth(), 3);
        EXPECT_EQ(loaded.GetHeight(), 2);
        // Only files with a colour table give the loaded bitmap a palette.
        EXPECT_EQ(loaded.GetPalette() != 0, c.colors != 0);
        EXPECT_EQ(PixelsOf(loaded), c.pixels);
        TMemoryStream again;
        loaded.SaveToStream(again);
        // Loading and saving again must reproduce the file byte for byte. This holds for the
        // device and 32-bit cases too, as the bitmap is 24 bits by then.
        EXPECT_EQ(again.Bytes(), file);
    }
    // An empty bitmap saves as no bytes at all, not even a header. Loading from an empty stream is
    // therefore no error, but empties a bitmap that held a picture.
    TBitmap empty;
    TMemoryStream nothing;
    empty.SaveToStream(nothing);
    EXPECT_TRUE(nothing.Bytes().empty());
    TBitmap full;
    Sized(full, TPixelFormat::pf24bit, 2, 2);
    TMemoryStream in(nothing.Bytes());
    full.LoadFromStream(in);
    EXPECT_TRUE(full.GetEmpty());
}

TEST_F(Bitmap, ReadsFilesOfEveryLayout) {
    using pxtest::BuildBmp;
    using pxtest::Rows;
    struct Case {
        const char* name;
        Bytes file;
        TPixelFormat format;
        Colors pixels;
    };
    // Rows are listed as stored, so in the 24-bit bottom-up file the blue row comes first but is
    // the lower one. The gap puts 6 bytes between table and bits, so the reader must go by the
    // offset in the file header; likewise the 124-byte header must be skipped by its stated size.
    // File colours are 0xRRGGBB and pixels read back have red lowest: 0x123456 becomes 0x563412.
    const Case cases[] = {
        {"8 bits top-down, short table",
         BuildBmp({.width = 2,
                   .height = -2,
                   .bitCount = 8,
                   .clrUsed = 2,
                   .colors = {0xFF0000, 0x00FF00},
                   .pixels = Rows(8, {{0, 1}, {1, 1}})}),
         TPixelFormat::pf8bit,
         {R, G, G, G}},
        {"4 bits bottom-up with a gap",
         BuildBmp({.width = 3,
                   .height = 1,
                   .bitCount = 4,
                   .clrUsed = 3,
                   .colors = {0, 0x0000FF, 0xFFFFFF},
                   .gap = 6,
                   .pixels = Rows(4, {{2, 1, 0}})}),
         TPixelFormat::pf4bit,
         {W, B, K}},
        {"1 bit",
         BuildBmp({.width = 9,
                   .height = 1,
                   .bitCount = 1,
                   .colors = {0xFF0000, 0xFFFFFF},
                   .pixels = Rows(1, {{1, 0, 0, 0, 0, 0, 0, 0, 1}})}),
         TPixelFormat::pf1bit,
         {W, R, R, R, R, R, R, R, W}},
        {"24 bits bottom-up",
         BuildBmp({.width = 1, .height = 2, .bitCount = 24, .pixels = Rows(24, {{0x0000FF}, {0xFF0000}})}),
         TPixelFormat::pf24bit,
         {R, B}},
        {"32 bits, a larger header",
         BuildBmp(
             {.headerSize = 124, .width = 2, .height = -1, .bitCount = 32, .pixels = Rows(32, {{0x00FF00, 0x123456}})}),
         TPixelFormat::pf32bit,
         {G, 0x563412}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap bitmap;
        TMemoryStream in(c.file);
        bitmap.LoadFromStream(in);
        EXPECT_EQ(bitmap.GetPixelFormat(), c.format);
        EXPECT_EQ(PixelsOf(bitmap), c.pixels);
    }
}

TEST_F(Bitmap, RejectsWhatItCannotRead) {
    using pxtest::BuildBmp;
    const pxtest::Bytes pixels(16, 0);
    struct Case {
        const char* name;
        Bytes file;
    };
    // Each file differs from a readable one in the feature named. Bit fields are refused even with
    // masks for plain 8-bit channels. The long table claims 257 entries where 8 bits allow 256,
    // and 2000 bytes follow so that the data does not run out first.
    const Case cases[] = {
        {"signature", BuildBmp({.pixels = pixels, .signature = "BA"})},
        {"core header", BuildBmp({.headerSize = 12, .pixels = pixels})},
        {"16 bits", BuildBmp({.bitCount = 16, .pixels = pixels})},
        {"2 bits", BuildBmp({.bitCount = 2, .pixels = pixels})},
        {"rle8", BuildBmp({.bitCount = 8, .compression = BI_RLE8, .pixels = pixels})},
        {"bit fields",
         BuildBmp({.bitCount = 32, .compression = BI_BITFIELDS, .masks = {0xFF0000, 0xFF00, 0xFF}, .pixels = pixels})},
        {"no width", BuildBmp({.width = 0, .pixels = pixels})},
        {"no height", BuildBmp({.height = 0, .pixels = pixels})},
        {"table too long", BuildBmp({.bitCount = 8, .clrUsed = 257, .pixels = Bytes(2000)})},
    };
    // All the failing loads share this bitmap with its one red pixel, so damage done by any of
    // them shows in the checks at the end.
    TBitmap bitmap;
    Sized(bitmap, TPixelFormat::pf24bit, 1, 1);
    Paint(bitmap, {R});
    for (const Case& c : cases) {
        TMemoryStream in(c.file);
        EXPECT_TRUE(Raises<EInvalidGraphic>([&] { bitmap.LoadFromStream(in); }, "Bitmap image is not valid")) << c.name;
    }
    pxtest::Bytes cut = pxtest::BuildBmp(
        {.width = 4, .height = 4, .bitCount = 8, .clrUsed = 2, .colors = {0, 0xFFFFFF}, .pixels = Bytes(16)});
    // The headers and table are intact, but 15 of the 16 pixel bytes remain. The failure thus
    // comes from the stream, as EReadError, and not from the format check.
    cut.resize(cut.size() - 1);
    TMemoryStream in(cut);
    EXPECT_TRUE(Raises<EReadError>([&] { bitmap.LoadFromStream(in); }, "Stream read error"));
    // A failed load must leave format and pixels as they were, even when it fails as late as in
    // the pixel data.
    EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(PixelsOf(bitmap), Colors{R});
}

}  // namespace
}  // namespace px
