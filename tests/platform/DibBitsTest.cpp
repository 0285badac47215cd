// Bitmaps described and read back as DIBs: GetObject and GetDIBits over every kind of bitmap.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/SectionMemory.h"
#include "support/BmpBuilder.h"
#include "support/DibInfo.h"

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
using pxtest::Logical;
using pxtest::RowBytes;
using pxtest::TableOf;

// A bitmap selected into a memory DC: a compatible one for bits 0, else a DIB section.
class Surface {
public:
    // Bits 0 takes the compatible route and leaves bits_ null; any other depth gets a DIB section
    // backed by its own memory section. A negative height means top-down, so the size uses the
    // absolute value: 5 pixels by -3 rows at 16 bits is 12 bytes a row, 36 in all.
    Surface(int width, int height, int bits, const Colors& table = {}) : width_(width) {
        dc_ = CreateCompatibleDC(0);
        if (bits == 0) {
            bitmap_ = CreateCompatibleBitmap(dc_, width, height);
        } else {
            const BITMAPINFO info = Info(width, height, bits, BI_RGB, table);
            const HANDLE section = CreateSection(static_cast<std::uint64_t>(RowBytes(width, bits) * std::abs(height)));
            bitmap_ = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits_, section, 0);
            // The handle is closed at once, yet the tests go on painting and reading, so the
            // bitmap itself has to keep the pixel memory alive.
            CloseSection(section);
        }
        stock_ = SelectObject(dc_, bitmap_);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface() {
        // The stock bitmap goes back first because GDI does not delete a bitmap that is still
        // selected into a DC, and the DC has to outlive that swap.
        SelectObject(dc_, stock_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }

    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }
    HGDIOBJ stock() const { return stock_; }
    void* bits() const { return bits_; }
    // Pixel i lands at column i % width_ and row i / width_, so the list reads top row first
    // whichever way a DIB stores its rows. With width 3, pixel 4 goes to (1, 1).
    void Paint(const Colors& pixels) const {
        for (std::size_t i = 0; i < pixels.size(); ++i)
            SetPixel(dc_, static_cast<int>(i) % width_, static_cast<int>(i) / width_, pixels[i]);
    }

private:
    int width_;
    HDC dc_ = 0;
    HBITMAP bitmap_ = 0;
    HGDIOBJ stock_ = 0;
    void* bits_ = nullptr;
};

// Bitmap descriptions and reading bitmaps back.

TEST(GdiExchange, GetObjectDescribesBitmaps) {
    const std::size_t objects = GdiObjectCount();
    struct Case {
        int bits, height;
        BITMAP expected;
    };
    // Fields run type, width, height, bytes per row, planes, depth, bits. Rows are padded to 4
    // bytes: 5 pixels at 24 bits are 15 bytes, so 16. The height comes back as 3 even where the
    // surface was made top-down with -3.
    const Case cases[] = {
        {0, 3, {0, 5, 3, 20, 1, 32, nullptr}},   {1, 3, {0, 5, 3, 4, 1, 1, nullptr}},
        {4, -3, {0, 5, 3, 4, 1, 4, nullptr}},    {8, 3, {0, 5, 3, 8, 1, 8, nullptr}},
        {16, -3, {0, 5, 3, 12, 1, 16, nullptr}}, {24, 3, {0, 5, 3, 16, 1, 24, nullptr}},
        {32, 3, {0, 5, 3, 20, 1, 32, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const Surface s(5, c.height, c.bits, {K, W});
        BITMAP got{};
        ASSERT_EQ(GetObject(s.bitmap(), sizeof got, &got), static_cast<int>(sizeof(BITMAP)));
        EXPECT_EQ(got.bmType, c.expected.bmType);
        EXPECT_EQ(got.bmWidth, c.expected.bmWidth);
        EXPECT_EQ(got.bmHeight, c.expected.bmHeight);
        EXPECT_EQ(got.bmWidthBytes, c.expected.bmWidthBytes);
        EXPECT_EQ(got.bmPlanes, c.expected.bmPlanes);
        EXPECT_EQ(got.bmBitsPixel, c.expected.bmBitsPixel);
        // The null in the expected record is not compared, since a section's address is known only
        // once the surface exists. A compatible bitmap exposes no bits at all.
        EXPECT_EQ(got.bmBits, c.bits == 0 ? nullptr : s.bits());
        // A buffer one byte too small and a null buffer both yield 0, not a partial copy or the
        // size needed.
        EXPECT_EQ(GetObject(s.bitmap(), sizeof got - 1, &got), 0);
        EXPECT_EQ(GetObject(s.bitmap(), sizeof got, nullptr), 0);

        BITMAP stock{};
        ASSERT_EQ(GetObject(s.stock(), sizeof stock, &stock), static_cast<int>(sizeof(BITMAP)));
        EXPECT_EQ(stock.bmWidth, 1);
        EXPECT_EQ(stock.bmBitsPixel, 1);
        EXPECT_EQ(stock.bmBits, nullptr);
        EXPECT_EQ(GetObject(s.dc(), sizeof got, &got), 0);
    }
    const HPALETTE palette = CreatePalette(Logical({K}));
    BITMAP got{};
    EXPECT_EQ(GetObject(palette, sizeof got, &got), 0);
    EXPECT_EQ(GetObject(0, sizeof got, &got), 0);
    DeleteObject(palette);
    EXPECT_EQ(GdiObjectCount(), objects);
}

// Every kind of bitmap read back at every depth: own tables where the depths match, default tables
// and nearest colours otherwise.
TEST(GdiExchange, GetDIBitsConvertsEveryDepth) {
    // The order differs from the default tables on purpose of the check: an index taken from the
    // wrong table would decode to another colour. Each colour of kPicture is present, so painting
    // loses nothing.
    const Colors own = {M, K, W, R, B};
    struct Source {
        const char* name;
        int bits, height;
        Colors table, truth;
    };
    // The last field is the picture as the bitmap can really hold it. At 16 bits a channel keeps
    // its top five bits and the rest read back as zero, so 0xFF becomes 0xF8 while 0x80 survives
    // unchanged.
    const Source sources[] = {
        {"compatible", 0, 2, {}, kPicture},
        {"1 bit", 1, 2, {W, K}, kMono},
        {"4 bits", 4, 2, own, kPicture},
        {"8 bits", 8, -2, own, kPicture},
        {"16 bits", 16, 2, {}, {K, 0xF8F8F8, 0x0000F8, 0xF80000, M, 0xF8F8F8}},
        {"24 bits", 24, 2, {}, kPicture},
        {"24 bits top-down", 24, -2, {}, kPicture},
        {"32 bits", 32, 2, {}, kPicture},
    };
    const TScreenDC screen;
    for (const Source& source : sources) {
        const Surface s(3, source.height, source.bits, source.table);
        s.Paint(kPicture);
        for (const int bits : {1, 4, 8, 24, 32}) {
            for (const int height : {2, -2}) {
                SCOPED_TRACE(std::string(source.name) + " as " + std::to_string(bits) + " bits, height " +
                             std::to_string(height));
                BITMAPINFO info = Info(3, height, bits);
                const int size = RowBytes(3, bits) * 2;
                // Four extra bytes of 0xEE follow the image and must still be there afterwards,
                // which catches a write past the last row.
                Bytes out(static_cast<std::size_t>(size) + 4, 0xEE);
                ASSERT_EQ(GetDIBits(screen.Handle(), s.bitmap(), 0, 2, out.data(), &info, DIB_RGB_COLORS), 2);
                EXPECT_EQ(info.bmiHeader.biSize, 40u);
                EXPECT_EQ(info.bmiHeader.biWidth, 3);
                EXPECT_EQ(info.bmiHeader.biHeight, height);
                EXPECT_EQ(info.bmiHeader.biPlanes, 1);
                EXPECT_EQ(info.bmiHeader.biSizeImage, static_cast<std::uint32_t>(size));

                // The source's own table is expected only when the depths agree and it has one.
                // Otherwise 1 bit gets black and white, 4 and 8 bits get the defaults, and deeper
                // targets get no table.
                Colors table;
                if (bits == source.bits && !source.table.empty())
                    table = source.table;
                else if (bits == 1)
                    table = {K, W};
                else if (bits <= 8)
                    table = kDefault16;
                EXPECT_EQ(info.bmiHeader.biClrUsed, bits == 8 && table == kDefault16 ? 256u : table.size());
                Colors written = TableOf(info);
                // An 8-bit default table has 256 entries, but only its first 16 equal kDefault16;
                // GetDIBitsDefaultTables samples the others.
                if (written.size() == 256) written.resize(16);
                EXPECT_EQ(written, table);

                // At 1 bit each source ends up as kMono. At 4 and 8 bits the nearest default
                // colour repairs the 16-bit losses, 0xF8F8F8 becoming white again, but a 1-bit
                // source has already lost its colours and stays kMono.
                const Colors expected = bits == 1 ? kMono : bits <= 8 && source.bits != 1 ? kPicture : source.truth;
                EXPECT_EQ(Decode(info, out.data()), expected);
                EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xEE));
            }
        }
    }
}

TEST(GdiExchange, GetDIBitsDefaultTables) {
    const Surface s(1, 1, 0);
    const TScreenDC screen;
    BITMAPINFO info = Info(1, 1, 8);
    EXPECT_EQ(GetDIBits(screen.Handle(), s.bitmap(), 0, 1, nullptr, &info, DIB_RGB_COLORS), 1);
    const Colors table = TableOf(info);
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(Colors(table.begin(), table.begin() + 16), kDefault16);
    struct Entry {
        std::size_t index;
        COLORREF color;
    };
    // The samples fit a 6 x 6 x 6 cube from index 16 with blue running fastest: one step of blue
    // is 17, of green 16 + 6 = 22, of red 16 + 36 = 52, and white ends it at 231. Greys follow
    // from 0x080808 to 0xEEEEEE.
    for (const Entry& e : {Entry{16, K}, Entry{17, 0x330000}, Entry{22, 0x003300}, Entry{52, 0x000033}, Entry{231, W},
                           Entry{232, 0x080808}, Entry{255, 0xEEEEEE}})
        EXPECT_EQ(table[e.index], e.color) << e.index;
}

TEST(GdiExchange, GetDIBitsCopiesTheRowsAsked) {
    const Colors column = {0x000001, 0x000002, 0x000003, 0x000004};  // top first
    const Surface s(1, 4, 0);
    s.Paint(column);
    struct Case {
        const char* name;
        int width, height;
        std::uint32_t start, lines;
        int copied;
        Colors rows;  // buffer order, a row of width pixels each
    };
    // The start row is counted in the order of the requested layout: from the bottom for a
    // positive height, from the top for a negative one. Start 1 with 2 lines gives rows 3, 2 or
    // rows 2, 3. Rows beyond the end are not counted as copied, and pixels right of the bitmap
    // read as black.
    const Case cases[] = {
        {"all, bottom-up", 1, 4, 0, 4, 4, {0x000004, 0x000003, 0x000002, 0x000001}},
        {"all, top-down", 1, -4, 0, 4, 4, column},
        {"size from the bitmap", 0, 0, 0, 4, 4, {0x000004, 0x000003, 0x000002, 0x000001}},
        {"middle, bottom-up", 1, 4, 1, 2, 2, {0x000003, 0x000002}},
        {"middle, top-down", 1, -4, 1, 2, 2, {0x000002, 0x000003}},
        {"past the end, bottom-up", 1, 4, 3, 5, 1, {0x000001}},
        {"past the end, top-down", 1, -4, 3, 5, 1, {0x000004}},
        {"none left", 1, 4, 4, 1, 0, {}},
        {"wider and shorter", 2, -2, 0, 2, 2, {0x000001, K, 0x000002, K}},
    };
    const TScreenDC screen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BITMAPINFO info = Info(c.width, c.height, 24);
        Bytes out(64, 0xEE);
        EXPECT_EQ(GetDIBits(screen.Handle(), s.bitmap(), c.start, c.lines, out.data(), &info, DIB_RGB_COLORS),
                  c.copied);
        // The width is taken from the header after the call, because a 0 x 0 request has its size
        // filled in from the bitmap.
        const int width = info.bmiHeader.biWidth;
        const int stride = RowBytes(width, 24);
        Colors rows;
        for (int i = 0; i < c.copied; ++i)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = out.data() + i * stride + 3 * x;
                rows.push_back(p[2] | static_cast<COLORREF>(p[1]) << 8 | static_cast<COLORREF>(p[0]) << 16);
            }
        EXPECT_EQ(rows, c.rows);
        // The first byte behind the copied rows must be untouched; with nothing copied that is
        // byte 0 of the buffer.
        EXPECT_EQ(out[static_cast<std::size_t>(c.copied * stride)], 0xEE);
    }
}

TEST(GdiExchange, GetDIBitsWithoutBitsFillsTheHeaderOnly) {
    const Surface s(3, 5, 0);
    const TScreenDC screen;
    BITMAPINFO info{};
    info.bmiHeader.biBitCount = 4;
    // With no buffer and no lines the call returns the bitmap's height and completes a header in
    // which only the depth was set. Three pixels at 4 bits pad to 4 bytes, times 5 rows gives 20.
    EXPECT_EQ(GetDIBits(screen.Handle(), s.bitmap(), 0, 0, nullptr, &info, DIB_RGB_COLORS), 5);
    EXPECT_EQ(info.bmiHeader.biSize, 40u);
    EXPECT_EQ(info.bmiHeader.biWidth, 3);
    EXPECT_EQ(info.bmiHeader.biHeight, 5);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 20u);
    EXPECT_EQ(TableOf(info), kDefault16);

    info = Info(3, -5, 32);
    EXPECT_EQ(GetDIBits(screen.Handle(), s.bitmap(), 0, 0, nullptr, &info, DIB_RGB_COLORS), 5);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 60u);
    EXPECT_EQ(info.bmiHeader.biClrUsed, 0u);

    struct Case {
        const char* name;
        int bits;
        std::uint32_t compression, usage;
        HDC dc;
        HBITMAP bitmap;
    };
    // Each entry spoils one thing in a request that would otherwise be accepted. A 16-bit target
    // is refused although a 16-bit bitmap can be read at other depths.
    const Case refused[] = {
        {"16 bits", 16, BI_RGB, DIB_RGB_COLORS, screen.Handle(), s.bitmap()},
        {"2 bits", 2, BI_RGB, DIB_RGB_COLORS, screen.Handle(), s.bitmap()},
        {"rle8", 8, BI_RLE8, DIB_RGB_COLORS, screen.Handle(), s.bitmap()},
        {"palette indices", 8, BI_RGB, 1, screen.Handle(), s.bitmap()},
        {"unknown dc", 8, BI_RGB, DIB_RGB_COLORS, 987654, s.bitmap()},
        {"not a bitmap", 8, BI_RGB, DIB_RGB_COLORS, screen.Handle(), s.dc()},
        {"no bitmap", 8, BI_RGB, DIB_RGB_COLORS, screen.Handle(), 0},
    };
    Bytes out(64);
    for (const Case& c : refused) {
        BITMAPINFO request = Info(3, 5, c.bits);
        request.bmiHeader.biCompression = c.compression;
        EXPECT_EQ(GetDIBits(c.dc, c.bitmap, 0, 5, out.data(), &request, c.usage), 0) << c.name;
    }
    EXPECT_EQ(GetDIBits(screen.Handle(), s.bitmap(), 0, 5, out.data(), nullptr, DIB_RGB_COLORS), 0);
}

TEST(GdiExchange, GetDIBitsMapsOntoTheSelectedPalette) {
    const Surface compatible(3, 2, 0);
    compatible.Paint(kPicture);
    const Surface own(3, 2, 8, {W, K, R, B, M});
    own.Paint(kPicture);
    const HPALETTE palette = CreatePalette(Logical({W, K, 0x0000F0, B}));
    Colors greys;
    // Twenty greys, 0 to 190 in steps of 10, are more than the 16 entries a 4-bit table can hold,
    // so the later check sees the list cut.
    for (int i = 0; i < 20; ++i) greys.push_back(0x010101u * static_cast<COLORREF>(10 * i));
    const HPALETTE wide = CreatePalette(Logical(greys));
    const HDC screen = GetDC(0);
    ASSERT_EQ(SelectPalette(screen, palette, false), 0u);

    struct Case {
        const char* name;
        HBITMAP bitmap;
        int bits;
        Colors table;
        Bytes rows;  // bottom-up
    };
    // Blue is index 3, white 0, black 1 and red 2, its nearest being 0x0000F0. Grey also goes to
    // 2: its squared distance is 45312, against 48387 to white. At 4 bits the bottom row 3, 2, 0
    // packs into 0x32, 0x00. The last case shows that a bitmap's own table wins over the selected
    // palette.
    const Case cases[] = {
        {"8 bits", compatible.bitmap(), 8, {W, K, 0x0000F0, B}, {3, 2, 0, 0, 1, 0, 2, 0}},
        {"4 bits", compatible.bitmap(), 4, {W, K, 0x0000F0, B}, {0x32, 0x00, 0, 0, 0x10, 0x20, 0, 0}},
        {"1 bit: the first two", compatible.bitmap(), 1, {W, K}, {0x80, 0, 0, 0, 0xA0, 0, 0, 0}},
        {"the bitmap's own first", own.bitmap(), 8, {W, K, R, B, M}, {3, 4, 0, 0, 1, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BITMAPINFO info = Info(3, 2, c.bits);
        Bytes out(c.rows.size());
        EXPECT_EQ(GetDIBits(screen, c.bitmap, 0, 2, out.data(), &info, DIB_RGB_COLORS), 2);
        EXPECT_EQ(TableOf(info), c.table);
        EXPECT_EQ(out, c.rows);
    }

    // A memory DC's palette counts the same; a longer palette fills what the depth can hold.
    SelectPalette(compatible.dc(), wide, false);
    BITMAPINFO info = Info(3, 2, 4);
    EXPECT_EQ(GetDIBits(compatible.dc(), compatible.bitmap(), 0, 2, nullptr, &info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(TableOf(info), Colors(greys.begin(), greys.begin() + 16));
    SelectPalette(compatible.dc(), 0, false);

    // The palette is deselected from each DC before deletion, and the deletes below must then
    // succeed.
    SelectPalette(screen, 0, false);
    ReleaseDC(0, screen);
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_TRUE(DeleteObject(wide));
}

}  // namespace
}  // namespace px
