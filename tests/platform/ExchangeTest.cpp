/*
 * Tests how pictures and data pass between global memory, GDI bitmaps, graphic classes, streams
 * and the clipboard. Small helpers turn colour lists into DIB headers, palettes and painted
 * surfaces, and Decode turns returned bytes back into such lists, top row first, so that
 * expectations can be written as pictures. Fakes take the place of graphic classes and of the
 * desktop clipboard and record what they were handed. The picture registry and the clipboard are
 * shared by the whole process, so their fixtures clean up after each test, and another fixture
 * compares handle and block counts before and after.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Clipboard.h"
#include "platform/Exceptions.h"
#include "platform/Gdi.h"
#include "platform/GlobalMemory.h"
#include "platform/Picture.h"
#include "platform/SectionMemory.h"
#include "platform/Streams.h"
#include "support/BmpBuilder.h"
#include "support/GlobalBlocks.h"

namespace px {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Colors = std::vector<COLORREF>;

// A COLORREF holds red in its low byte and blue in its third, so R is 0x0000FF and B is 0xFF0000,
// the reverse of the usual hexadecimal notation.
constexpr COLORREF K = 0x000000, W = 0xFFFFFF, R = 0x0000FF, G = 0x00FF00, B = 0xFF0000, M = 0x808080;

// 3 x 2, top row first: black white red over blue grey white.
const Colors kPicture = {K, W, R, B, M, W};
// The same on black and white.
const Colors kMono = {K, W, K, K, W, W};
const Colors kDefault16 = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
                           0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// Runs the action and passes only if it throws exactly E with exactly this message. Comparing type
// ids rejects a class derived from E, which a plain catch would accept. An exception not derived
// from Exception is not caught here and reaches the test framework.
template <class E>
::testing::AssertionResult Raises(const std::function<void()>& action, const std::string& message) {
    try {
        action();
    } catch (const Exception& e) {
        if (std::type_index(typeid(e)) != std::type_index(typeid(E)))
            return ::testing::AssertionFailure() << "raised " << typeid(e).name() << ": " << e.what();
        if (e.Message() != message) return ::testing::AssertionFailure() << "message: " << e.what();
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "nothing raised";
}

// RGBQUAD stores blue first, so the bytes are taken from the top down: R, 0x0000FF, becomes {0, 0,
// 255, 0}. Color is the inverse and drops the reserved byte.
RGBQUAD Quad(COLORREF c) {
    return {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c), 0};
}

COLORREF Color(const RGBQUAD& q) {
    return q.rgbRed | static_cast<COLORREF>(q.rgbGreen) << 8 | static_cast<COLORREF>(q.rgbBlue) << 16;
}

// Rounds a row up to whole 32-bit words, as DIB rows require. Three pixels at 24 bits are 72 bits;
// (72 + 31) / 32 is 3 words, so 12 bytes.
int Stride(int width, int bits) { return (width * bits + 31) / 32 * 4; }

// Builds an uncompressed header whose biClrUsed equals the table's length, 0 when no table is
// given. The image size stays 0 for GetDIBits to fill in. A negative height asks for top-down
// rows.
BITMAPINFO Info(int width, int height, int bits, const Colors& table = {}) {
    BITMAPINFO info{};
    info.bmiHeader = {.biSize = 40,
                      .biWidth = width,
                      .biHeight = height,
                      .biPlanes = 1,
                      .biBitCount = static_cast<std::uint16_t>(bits),
                      .biCompression = BI_RGB,
                      .biClrUsed = static_cast<std::uint32_t>(table.size())};
    for (std::size_t i = 0; i < table.size(); ++i) info.bmiColors[i] = Quad(table[i]);
    return info;
}

// Trusts biClrUsed for the length, so it reads an empty table from a header that leaves the field
// at 0, even at an indexed depth.
Colors TableOf(const BITMAPINFO& info) {
    Colors out;
    for (std::uint32_t i = 0; i < info.bmiHeader.biClrUsed; ++i) out.push_back(Color(info.bmiColors[i]));
    return out;
}

// A DIB's pixels as colours, top row first.
Colors Decode(const BITMAPINFO& info, const std::uint8_t* bits) {
    const BITMAPINFOHEADER& h = info.bmiHeader;
    const int height = std::abs(h.biHeight);
    const int stride = Stride(h.biWidth, h.biBitCount);
    Colors out;
    for (int y = 0; y < height; ++y) {
        // A positive height means the bottom row comes first in memory. With 2 rows, picture row 0
        // is then stored row 2 - 1 - 0 = 1.
        const std::uint8_t* row = bits + stride * (h.biHeight > 0 ? height - 1 - y : y);
        for (int x = 0; x < h.biWidth; ++x) {
            switch (h.biBitCount) {
                case 1:
                    // The leftmost pixel sits in the highest bit: pixel 0 is shifted down by 7,
                    // pixel 7 by 0, and pixel 8 starts the next byte.
                    out.push_back(Color(info.bmiColors[(row[x / 8] >> (7 - x % 8)) & 1]));
                    break;
                case 4:
                    // Even columns use the high half of the byte, odd ones the low half.
                    out.push_back(Color(info.bmiColors[(row[x / 2] >> (x % 2 != 0 ? 0 : 4)) & 15]));
                    break;
                case 8:
                    out.push_back(Color(info.bmiColors[row[x]]));
                    break;
                default: {
                    // Serves 24 and 32 bits, which both store blue, green, red; a fourth byte is
                    // skipped by the step and ignored. A 16-bit image must not be passed here, as
                    // its pixels are not made of whole bytes per channel.
                    const std::uint8_t* p = row + x * (h.biBitCount / 8);
                    out.push_back(p[2] | static_cast<COLORREF>(p[1]) << 8 | static_cast<COLORREF>(p[0]) << 16);
                }
            }
        }
    }
    return out;
}

// Palette entries run red, green, blue, the opposite of RGBQUAD, so the low byte goes in first.
// The flags stay 0.
LOGPALETTE Logical(const Colors& colors) {
    LOGPALETTE palette;
    for (const COLORREF c : colors)
        palette.palPalEntry.push_back(
            {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16), 0});
    return palette;
}

// A bitmap selected into a memory DC: a compatible one for bits 0, else a DIB section.
class Surface {
public:
    // The table matters only for a DIB section; a compatible bitmap ignores it. Height may be
    // negative for a top-down section, but width_ has to be positive because Paint divides by it.
    Surface(int width, int height, int bits, const Colors& table = {}) : width_(width) {
        dc_ = CreateCompatibleDC(0);
        if (bits == 0) {
            bitmap_ = CreateCompatibleBitmap(dc_, width, height);
        } else {
            const BITMAPINFO info = Info(width, height, bits, table);
            // The section must hold each padded row: 3 x 2 at 8 bits takes 4 * 2 = 8 bytes, not 6.
            const HANDLE section = CreateSection(static_cast<std::uint64_t>(Stride(width, bits) * std::abs(height)));
            bitmap_ = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits_, section, 0);
            CloseSection(section);
        }
        // The bitmap that was selected before is remembered, since the destructor needs it to free
        // bitmap_ and GetObjectDescribesBitmaps examines it.
        stock_ = SelectObject(dc_, bitmap_);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    // Order matters: swap the stock bitmap in, delete ours now that it is no longer selected, then
    // drop the DC. The GDI object count at the end of GetObjectDescribesBitmaps relies on this.
    ~Surface() {
        SelectObject(dc_, stock_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }

    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }
    HGDIOBJ stock() const { return stock_; }
    // Null for a compatible bitmap; otherwise the address that CreateDIBSection reported, valid
    // for as long as the surface lives.
    void* bits() const { return bits_; }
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

// Global memory.

TEST(GlobalMemory, BlocksAllocateLockAndFree) {
    const std::size_t before = GlobalBlockCount();
    struct Case {
        std::uint32_t flags;
        std::size_t bytes;
    };
    // Covers movable and fixed blocks, with and without the zeroing flag, and a size of 0. The
    // content is expected to be zero in each case, so the flag makes no difference here.
    for (const Case& c :
         {Case{GMEM_MOVEABLE | GMEM_ZEROINIT, 16}, Case{GMEM_MOVEABLE, 5}, Case{0, 0}, Case{GMEM_ZEROINIT, 4096}}) {
        SCOPED_TRACE(c.bytes);
        const HGLOBAL block = GlobalAlloc(c.flags, c.bytes);
        ASSERT_NE(block, 0u);
        EXPECT_EQ(GlobalBlockCount(), before + 1);
        EXPECT_EQ(GlobalSize(block), c.bytes);
        auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
        // A block of 0 bytes still locks to a real address, which keeps a null result free to mean
        // a dead or unknown handle.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Bytes(p, p + c.bytes), Bytes(c.bytes, 0));
        std::memset(p, 0xAB, c.bytes);
        // A second lock gives the same address and raises the count to 2. The first unlock leaves
        // one lock and returns true, the second reaches none and returns false, and a further one
        // also returns false.
        EXPECT_EQ(GlobalLock(block), p);
        EXPECT_TRUE(GlobalUnlock(block));   // still locked once
        EXPECT_FALSE(GlobalUnlock(block));  // unlocked now
        EXPECT_FALSE(GlobalUnlock(block));  // was not locked
        p = static_cast<std::uint8_t*>(GlobalLock(block));
        EXPECT_EQ(Bytes(p, p + c.bytes), Bytes(c.bytes, 0xAB));
        // Zero means success. The block is still locked from two lines above, so freeing must not
        // depend on the lock count.
        EXPECT_EQ(GlobalFree(block), 0u);  // locked or not
        EXPECT_EQ(GlobalBlockCount(), before);
        EXPECT_EQ(GlobalLock(block), nullptr);
        EXPECT_EQ(GlobalSize(block), 0u);
        EXPECT_FALSE(GlobalUnlock(block));
        // Freeing a dead handle fails by returning that handle. Together with the null lock and
        // zero size, this is how later tests tell that a block has been freed.
        EXPECT_EQ(GlobalFree(block), block);
    }
    // Empty blocks must still differ in handle and address, so that one can be freed without
    // touching the other.
    const HGLOBAL a = GlobalAlloc(0, 0), b = GlobalAlloc(0, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(GlobalLock(a), GlobalLock(b));
    EXPECT_EQ(GlobalBlockCount(), before + 2);
    GlobalFree(a);
    GlobalFree(b);
    // An impossible size has to fail with 0 instead of overflowing, and must leave nothing behind
    // in the block count.
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_MAX), 0u);
    EXPECT_EQ(GlobalLock(0), nullptr);
    EXPECT_EQ(GlobalBlockCount(), before);
}

// Bitmap descriptions and reading bitmaps back.

TEST(GdiExchange, GetObjectDescribesBitmaps) {
    // The count is read before any surface exists and compared at the end, so a surface or palette
    // left behind in any of the cases shows.
    const std::size_t objects = GdiObjectCount();
    struct Case {
        int bits, height;
        BITMAP expected;
    };
    // With a width of 5, the row sizes follow Stride: 4 bits gives (20 + 31) / 32 = 1 word or 4
    // bytes, 16 bits gives 3 words or 12. A top-down height is reported as positive.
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
        EXPECT_EQ(got.bmBits, c.bits == 0 ? nullptr : s.bits());
        EXPECT_EQ(GetObject(s.bitmap(), sizeof got - 1, &got), 0);
        EXPECT_EQ(GetObject(s.bitmap(), sizeof got, nullptr), 0);

        BITMAP stock{};
        ASSERT_EQ(GetObject(s.stock(), sizeof stock, &stock), static_cast<int>(sizeof(BITMAP)));
        EXPECT_EQ(stock.bmWidth, 1);
        EXPECT_EQ(stock.bmBitsPixel, 1);
        EXPECT_EQ(stock.bmBits, nullptr);
        // A DC handle is live but describes no bitmap, so the result is 0, as it is for the
        // palette and the null handle after the loop.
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
    const Colors own = {M, K, W, R, B};
    struct Source {
        const char* name;
        int bits, height;
        Colors table, truth;
    };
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
        // There is no 16 in this list because GetDIBits refuses it as a target, which
        // GetDIBitsWithoutBitsFillsTheHeaderOnly checks.
        for (const int bits : {1, 4, 8, 24, 32}) {
            for (const int height : {2, -2}) {
                SCOPED_TRACE(std::string(source.name) + " as " + std::to_string(bits) + " bits, height " +
                             std::to_string(height));
                BITMAPINFO info = Info(3, height, bits);
                // Three pixels need 4 bytes a row at 1, 4 and 8 bits and 12 at 24 and 32, so the
                // two rows take 8 or 24 bytes. The call must report the same number in
                // biSizeImage.
                const int size = Stride(3, bits) * 2;
                Bytes out(static_cast<std::size_t>(size) + 4, 0xEE);
                ASSERT_EQ(GetDIBits(screen.Handle(), s.bitmap(), 0, 2, out.data(), &info, DIB_RGB_COLORS), 2);
                EXPECT_EQ(info.bmiHeader.biSize, 40u);
                EXPECT_EQ(info.bmiHeader.biWidth, 3);
                EXPECT_EQ(info.bmiHeader.biHeight, height);
                EXPECT_EQ(info.bmiHeader.biPlanes, 1);
                EXPECT_EQ(info.bmiHeader.biSizeImage, static_cast<std::uint32_t>(size));

                Colors table;
                if (bits == source.bits && !source.table.empty())
                    table = source.table;
                else if (bits == 1)
                    table = {K, W};
                else if (bits <= 8)
                    table = kDefault16;
                // Only the 8-bit default table is longer than its listed expectation: 256 entries
                // against 16. An own table of 5 colours is reported as 5, and deep targets as 0.
                EXPECT_EQ(info.bmiHeader.biClrUsed, bits == 8 && table == kDefault16 ? 256u : table.size());
                Colors written = TableOf(info);
                if (written.size() == 256) written.resize(16);
                EXPECT_EQ(written, table);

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
    // A null buffer with a nonzero line count still returns the count and fills in the colour
    // table, so a caller can fetch the table alone.
    EXPECT_EQ(GetDIBits(screen.Handle(), s.bitmap(), 0, 1, nullptr, &info, DIB_RGB_COLORS), 1);
    const Colors table = TableOf(info);
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(Colors(table.begin(), table.begin() + 16), kDefault16);
    struct Entry {
        std::size_t index;
        COLORREF color;
    };
    // After 16 fixed colours, the sampled entries match a cube in steps of 0x33: index 16 + 36 *
    // red + 6 * green + blue. White is 16 + 180 + 30 + 5 = 231, and 232 begins the greys.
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
    // The rows are in buffer order. For start 3 with 5 lines just one row is left, the top one
    // when counting from the bottom and the bottom one when counting from the top. Asking for a
    // size of 0 x 0 behaves like the full bottom-up request.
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
        // 64 bytes are ample: the largest case fills 16, either four rows of 4 bytes or two of 8.
        // The rest keeps its 0xEE mark.
        Bytes out(64, 0xEE);
        EXPECT_EQ(GetDIBits(screen.Handle(), s.bitmap(), c.start, c.lines, out.data(), &info, DIB_RGB_COLORS), c.copied);
        const int width = info.bmiHeader.biWidth;
        const int stride = Stride(width, 24);
        Colors rows;
        for (int i = 0; i < c.copied; ++i)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = out.data() + i * stride + 3 * x;
                rows.push_back(p[2] | static_cast<COLORREF>(p[1]) << 8 | static_cast<COLORREF>(p[0]) << 16);
            }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(out[static_cast<std::size_t>(c.copied * stride)], 0xEE);
    }
}

TEST(GdiExchange, GetDIBitsWithoutBitsFillsTheHeaderOnly) {
    const Surface s(3, 5, 0);
    const TScreenDC screen;
    BITMAPINFO info{};
    info.bmiHeader.biBitCount = 4;
    // This is the usual first step of a two-step read: ask for the header and table, allocate
    // biSizeImage bytes, then ask again for the pixels.
    EXPECT_EQ(GetDIBits(screen.Handle(), s.bitmap(), 0, 0, nullptr, &info, DIB_RGB_COLORS), 5);
    EXPECT_EQ(info.bmiHeader.biSize, 40u);
    EXPECT_EQ(info.bmiHeader.biWidth, 3);
    EXPECT_EQ(info.bmiHeader.biHeight, 5);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 20u);
    EXPECT_EQ(TableOf(info), kDefault16);

    info = Info(3, -5, 32);
    // A negative height still returns a positive 5, and the image size is 12 bytes times 5 rows.
    // The header had no table, and at 32 bits none is added.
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
    // The same call with a 32-bit or 4-bit header would succeed, so the 0 comes from the one odd
    // field. Handles are plain numbers here, which lets a DC be passed where a bitmap belongs, and
    // 987654 serves as a DC that does not exist.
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
    // Each step adds 10 to all three channels, ending at 190, so no channel overflows into its
    // neighbour.
    for (int i = 0; i < 20; ++i) greys.push_back(0x010101u * static_cast<COLORREF>(10 * i));
    const HPALETTE wide = CreatePalette(Logical(greys));
    const HDC screen = GetDC(0);
    // SelectPalette returns the palette that was selected before; 0 shows that this screen DC
    // starts without one, so the later reset to 0 restores its state.
    ASSERT_EQ(SelectPalette(screen, palette, false), 0u);

    struct Case {
        const char* name;
        HBITMAP bitmap;
        int bits;
        Colors table;
        Bytes rows;  // bottom-up
    };
    // At 1 bit the table is just the first two palette entries, white then black. The bottom row
    // blue, grey, white becomes bits 1, 0, 0, or 0x80, and the top row black, white, red becomes
    // 1, 0, 1, or 0xA0. The zeros behind them are padding up to 4 bytes.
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
    // Only the table is requested, through the memory DC this time. Four bits hold 16 colours, so
    // the last 4 of the 20 greys are cut.
    BITMAPINFO info = Info(3, 2, 4);
    EXPECT_EQ(GetDIBits(compatible.dc(), compatible.bitmap(), 0, 2, nullptr, &info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(TableOf(info), Colors(greys.begin(), greys.begin() + 16));
    SelectPalette(compatible.dc(), 0, false);

    // Each DC lets go of its palette before the handles are deleted. The true results at the end
    // confirm that nothing still holds them.
    SelectPalette(screen, 0, false);
    ReleaseDC(0, screen);
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_TRUE(DeleteObject(wide));
}

class PaintOnce : public TSurfacePainter {
public:
    // Keeps the DC handle without owning it, so the surface behind it must outlive the painter.
    explicit PaintOnce(HDC dc) : dc_(dc) {}
    // Stands for drawing that was held back: the red pixel reaches the surface only when somebody
    // asks the painter to write back.
    void WriteBack() override {
        if (const TSurface* surface = DCSurface(dc_)) surface->Set(0, 0, R);
    }

private:
    HDC dc_;
};

TEST(GdiExchange, GetDIBitsSeesWhatAPainterHolds) {
    const Surface s(1, 1, 24);
    AttachPainter(s.dc(), std::make_unique<PaintOnce>(s.dc()));
    BITMAPINFO info = Info(1, 1, 32);
    Bytes out(4);
    const TScreenDC screen;
    // Nothing else in this test draws, so red can appear only if GetDIBits makes the painter write
    // back before it reads. Afterwards the DC no longer has a painter.
    EXPECT_EQ(GetDIBits(screen.Handle(), s.bitmap(), 0, 1, out.data(), &info, DIB_RGB_COLORS), 1);
    EXPECT_EQ(Decode(info, out.data()), Colors{R});
    EXPECT_EQ(DCPainter(s.dc()), nullptr);
}

// Bitmaps.

Colors PixelsOf(TBitmap& bitmap) {
    // Reads any bitmap as 32-bit top-down, where a row is exactly 4 * width bytes and needs no
    // padding. The bitmap must not be empty, because both the handle and the sizes are used
    // unchecked.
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
    // The depth passed in must be the bitmap's own. At another depth GetDIBits would report a
    // default table instead, and the checks would say nothing about the bitmap.
    BITMAPINFO info = Info(bitmap.GetWidth(), bitmap.GetHeight(), bits);
    const TScreenDC screen;
    GetDIBits(screen.Handle(), bitmap.GetHandle(), 0, 0, nullptr, &info, DIB_RGB_COLORS);
    return TableOf(info);
}

void Paint(TBitmap& bitmap, const Colors& pixels) {
    const int width = bitmap.GetWidth();
    for (std::size_t i = 0; i < pixels.size(); ++i)
        bitmap.Canvas().SetPixel(static_cast<int>(i) % width, static_cast<int>(i) / width, pixels[i]);
}

// The format is set while a fresh bitmap is still empty, so no pixels have to be converted. The
// real bitmap appears once both sides are positive.
TBitmap& Sized(TBitmap& bitmap, TPixelFormat format, int width, int height) {
    bitmap.SetPixelFormat(format);
    bitmap.SetWidth(width);
    bitmap.SetHeight(height);
    return bitmap;
}

class Leaks : public ::testing::Test {
protected:
    // Runs after the test body has ended, when its local bitmaps and streams are already
    // destroyed, so any excess is a real leak.
    void TearDown() override {
        EXPECT_EQ(GdiObjectCount(), objects_);
        EXPECT_EQ(OpenSectionCount(), sections_);
        EXPECT_EQ(GlobalBlockCount(), blocks_);
    }

private:
    // The baselines are taken as the fixture is constructed, before SetUp and the body of the
    // test.
    std::size_t objects_ = GdiObjectCount();
    std::size_t sections_ = OpenSectionCount();
    std::size_t blocks_ = GlobalBlockCount();
};

using Bitmap = Leaks;

TEST_F(Bitmap, EmptyUntilBothSidesArePositive) {
    struct Case {
        int width, height;
        bool empty;
        int keptWidth;
    };
    // A negative width is stored as 0. The change event fires once for each setter that alters
    // something: 3 x 0 fires once, 3 x 2 twice, and -1 x 2 only for the height.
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
    // pfDevice gives a 32-bit compatible bitmap without accessible bits, while the other formats
    // give DIB sections. For 8 bits only the first 16 of the 256 table entries are listed and
    // compared.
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
    // Three palette colours meet a 1-bit table with room for two, so blue is dropped. The result
    // must be the same whether the palette comes before or after the bitmap exists.
    for (const Case& c : {Case{TPixelFormat::pf8bit, 8, {R, G, B}}, Case{TPixelFormat::pf1bit, 1, {R, G}}}) {
        for (const bool paletteFirst : {true, false}) {
            SCOPED_TRACE(std::to_string(c.bits) + (paletteFirst ? " palette first" : " size first"));
            TBitmap bitmap;
            const HPALETTE palette = CreatePalette(Logical({R, G, B}));
            if (paletteFirst) bitmap.SetPalette(palette);
            Sized(bitmap, c.format, 2, 2);
            if (!paletteFirst) bitmap.SetPalette(palette);
            // The bitmap keeps the very handle it was given and becomes its owner. The test does
            // not delete the palette, and the leak check would notice if the bitmap failed to.
            EXPECT_EQ(bitmap.GetPalette(), palette);
            EXPECT_TRUE(bitmap.PaletteModified);
            EXPECT_EQ(OwnTable(bitmap, c.bits), c.table);
        }
    }
    // A new palette recolours the pixels it already has; the old palette goes.
    TBitmap bitmap;
    Sized(bitmap, TPixelFormat::pf4bit, 2, 1);
    Paint(bitmap, {W, K});  // indices 15 and 0
    // Only indices 0 and 15 are in use; the other entries are green, so a pixel whose index had
    // shifted would show up as green.
    Colors sixteen(16, G);
    sixteen[15] = R;
    sixteen[0] = B;
    const HPALETTE first = CreatePalette(Logical(sixteen));
    bitmap.SetPalette(first);
    EXPECT_EQ(PixelsOf(bitmap), (Colors{R, B}));
    // Going back to the default colours restores white and black, which proves that the stored
    // indices never changed. The replaced palette was freed by the bitmap, so deleting it again
    // fails.
    bitmap.SetPalette(CreatePalette(Logical(kDefault16)));
    EXPECT_FALSE(DeleteObject(first));  // already freed
    EXPECT_EQ(PixelsOf(bitmap), (Colors{W, K}));
}

TEST_F(Bitmap, ResizeAndReformatKeepThePicture) {
    // One bit is left out because it could not hold red, green and blue. The listed 4-bit and
    // 8-bit formats can, as these colours are in their default tables.
    for (const TPixelFormat format : {TPixelFormat::pfDevice, TPixelFormat::pf4bit, TPixelFormat::pf8bit,
                                      TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        SCOPED_TRACE(static_cast<int>(format));
        TBitmap bitmap;
        Sized(bitmap, format, 2, 2);
        Paint(bitmap, {R, G, B, K});
        TCanvas& canvas = bitmap.Canvas();
        // Growing adds white on the right and keeps each row in place: R, G over B, K becomes R,
        // G, W over B, K, W.
        bitmap.SetWidth(3);
        EXPECT_EQ(PixelsOf(bitmap), (Colors{R, G, W, B, K, W}));
        // The canvas reference was taken before the resize, and the resize replaced the bitmap
        // beneath it. Callers may hold on to it, so it has to follow the bitmap.
        canvas.SetPixel(2, 1, R);  // the same canvas draws on the new bitmap
        EXPECT_EQ(&bitmap.Canvas(), &canvas);
        EXPECT_EQ(PixelsOf(bitmap), (Colors{R, G, W, B, K, R}));
        bitmap.SetHeight(1);
        EXPECT_EQ(PixelsOf(bitmap), (Colors{R, G, W}));
        // The row that was cut off does not come back: the height is 2 again, but the second row
        // is white.
        bitmap.SetHeight(2);
        EXPECT_EQ(PixelsOf(bitmap), (Colors{R, G, W, W, W, W}));
        bitmap.SetWidth(0);
        EXPECT_TRUE(bitmap.GetEmpty());
        // The height was still 2 while the width was 0, so a width of 1 makes a 1 x 2 bitmap, and
        // it starts white.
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
    // Each step starts from the result of the last. The 1-bit step turns red and blue to black,
    // and the 32-bit step after it cannot bring them back.
    for (const Step& step : {Step{TPixelFormat::pf4bit, {R, W, B, K}}, Step{TPixelFormat::pfDevice, {R, W, B, K}},
                             Step{TPixelFormat::pf1bit, {K, W, K, K}}, Step{TPixelFormat::pf32bit, {K, W, K, K}}}) {
        bitmap.SetPixelFormat(step.format);
        EXPECT_EQ(bitmap.GetPixelFormat(), step.format);
        EXPECT_EQ(PixelsOf(bitmap), step.pixels) << static_cast<int>(step.format);
    }
}

TEST_F(Bitmap, CanvasFillRectLands) {
    for (const TPixelFormat format :
         {TPixelFormat::pfDevice, TPixelFormat::pf1bit, TPixelFormat::pf8bit, TPixelFormat::pf24bit}) {
        TBitmap bitmap;
        // The canvas exists before there is any bitmap and must start drawing on it once the size
        // is set.
        TCanvas& canvas = bitmap.Canvas();  // made while still empty
        Sized(bitmap, format, 4, 3);
        canvas.Brush.Color = K;
        // Right and bottom are exclusive, so columns 1 and 2 of rows 1 and 2 turn black and column
        // 3 stays white.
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
    // Doubling the width repeats each source pixel, and a rectangle whose right is less than its
    // left mirrors the picture. SRCINVERT combines source and target by exclusive or: white with
    // red, 0xFFFFFF ^ 0x0000FF, gives 0xFFFF00.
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
    // Draw places the source at its own size, so the pixel to the left of x = 1 stays white.
    dest.Canvas().Draw(1, 0, source);
    EXPECT_EQ(PixelsOf(dest), (Colors{W, R, B}));
}

// Reads four bytes, lowest first, as BMP headers store them. The offset may be unaligned: the
// fields of interest start at 2, 10 and so on. The caller must make sure four bytes are there.
std::uint32_t At32(const Bytes& b, std::size_t at) {
    return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8 | static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST_F(Bitmap, StreamRoundTrip) {
    struct Case {
        TPixelFormat format;
        int bits;
        std::uint32_t colors, offset, size;
        TPixelFormat loaded;
        Colors pixels;
    };
    // The pixel offset is 14 + 40 + 4 bytes per colour: 16 colours give 118. The size adds two
    // padded rows: 118 + 2 * 4 = 126, or 54 + 2 * 12 = 78 at 24 bits. Device and 32-bit bitmaps
    // are written as 24 bits and load back in that format.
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
        // The size is asserted first because the checks that follow read at fixed offsets inside
        // the header.
        ASSERT_EQ(file.size(), c.size);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(At32(file, 2), c.size);
        EXPECT_EQ(At32(file, 10), c.offset);
        EXPECT_EQ(At32(file, 14), 40u);
        EXPECT_EQ(At32(file, 18), 3u);
        // A positive height marks the saved rows as bottom-up.
        EXPECT_EQ(At32(file, 22), 2u);
        EXPECT_EQ(file[28], c.bits);
        EXPECT_EQ(At32(file, 30), BI_RGB);
        EXPECT_EQ(At32(file, 34), c.size - c.offset);
        EXPECT_EQ(At32(file, 46), c.colors);

        TBitmap loaded;
        int changes = 0;
        loaded.OnChange = [&](TObject*) { ++changes; };
        TMemoryStream in(file);
        loaded.LoadFromStream(in);
        // A load changes format, size, palette and pixels, yet listeners hear of it once.
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(loaded.GetPixelFormat(), c.loaded);
        EXPECT_EQ(loaded.GetWidth(), 3);
        EXPECT_EQ(loaded.GetHeight(), 2);
        EXPECT_EQ(loaded.GetPalette() != 0, c.colors != 0);
        EXPECT_EQ(PixelsOf(loaded), c.pixels);
        TMemoryStream again;
        loaded.SaveToStream(again);
        // Saving what was loaded must give the same bytes. This catches a detail lost on either
        // side that the pixel comparison cannot show, such as an unused table entry.
        EXPECT_EQ(again.Bytes(), file);
    }
    TBitmap empty;
    TMemoryStream nothing;
    // An empty bitmap writes no bytes, not even a header, and reading such a stream empties a
    // bitmap that had content. The two rules belong together: without the second, an empty bitmap
    // would not survive a round trip.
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
    // The builder takes colours as red, green, blue, the reverse of a COLORREF, so 0x123456 is
    // expected as 0x563412. Bottom-up files list the lowest row first, which is why blue then red
    // reads as red over blue. The gap and the longer header show that the stored pixel offset and
    // header size are followed; nine 1-bit pixels spill into a second byte.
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
    // The signature, header size, depth, compression, sides and table length are each spoiled in
    // turn. The table case carries 2000 bytes, so 257 colours are refused for their number and not
    // because the data runs out.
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
    TBitmap bitmap;
    Sized(bitmap, TPixelFormat::pf24bit, 1, 1);
    Paint(bitmap, {R});
    for (const Case& c : cases) {
        TMemoryStream in(c.file);
        EXPECT_TRUE(Raises<EInvalidGraphic>([&] { bitmap.LoadFromStream(in); }, "Bitmap image is not valid")) << c.name;
    }
    pxtest::Bytes cut = pxtest::BuildBmp(
        {.width = 4, .height = 4, .bitCount = 8, .clrUsed = 2, .colors = {0, 0xFFFFFF}, .pixels = Bytes(16)});
    // Drops the last pixel byte of an otherwise valid file. Running short is reported as a read
    // error, not as an invalid image.
    cut.resize(cut.size() - 1);
    TMemoryStream in(cut);
    EXPECT_TRUE(Raises<EReadError>([&] { bitmap.LoadFromStream(in); }, "Stream read error"));
    // After all these failures the bitmap still has its old format and pixel, so a load must read
    // and check everything before it replaces the content.
    EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(PixelsOf(bitmap), Colors{R});
}

// The picture registry.

class FakeGraphic : public TGraphic {
public:
    std::string ClassName() const override { return "FakeGraphic"; }
    bool GetEmpty() override { return true; }
    std::int32_t GetWidth() override { return 0; }
    std::int32_t GetHeight() override { return 0; }
    void SetWidth(std::int32_t) override {}
    void SetHeight(std::int32_t) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    void Draw(TCanvas&, const TRect&) override {}

    // A name containing "broken" fails the way a damaged file would; any other name is recorded so
    // that a test can see what reached the graphic.
    void LoadFromFile(const std::string& fileName) override {
        if (fileName.find("broken") != std::string::npos) throw EInvalidGraphic("broken");
        loaded = fileName;
    }
    // The values are stored and never used as handles, so tests may pass plain numbers.
    void LoadFromClipboardFormat(std::uint16_t format, std::uintptr_t data, HPALETTE palette) override {
        received = {format, data, palette};
    }
    // Hands a new block and a new palette to the caller, who has to free both. The two locks are
    // matched by two unlocks, which leaves the block unlocked.
    void SaveToClipboardFormat(std::uint16_t& format, std::uintptr_t& data, HPALETTE& palette) override {
        format = CF_DIB;
        data = GlobalAlloc(GMEM_MOVEABLE, 2);
        static_cast<std::uint8_t*>(GlobalLock(data))[0] = 5;
        static_cast<std::uint8_t*>(GlobalLock(data))[1] = 6;
        GlobalUnlock(data);
        GlobalUnlock(data);
        palette = CreatePalette(Logical({R}));
    }

    std::string loaded;
    struct Received {
        std::uint16_t format;
        std::uintptr_t data;
        HPALETTE palette;
        friend bool operator==(const Received&, const Received&) = default;
    } received{};
};

// Deriving from FakeGraphic lets tests cast either class to FakeGraphic, while the registry still
// tells the two apart by type.
class OtherGraphic : public FakeGraphic {
public:
    std::string ClassName() const override { return "OtherGraphic"; }
};

// The number after it, kFakeFormat + 1, serves as a format that nobody registered.
constexpr std::uint16_t kFakeFormat = 0xC123;

// Lists just the entries of the two fake classes, in the order the registry reports them, so that
// formats registered elsewhere in the program do not disturb the comparison.
std::vector<std::string> Ours() {
    std::vector<std::string> out;
    for (const TFileFormat& f : TPicture::FileFormats())
        if (f.graphicClass.type == typeid(FakeGraphic) || f.graphicClass.type == typeid(OtherGraphic))
            out.push_back(f.extension + "|" + f.description + "|" + f.graphicClass.name);
    return out;
}

class Picture : public ::testing::Test {
protected:
    // The registry is static and would carry the fakes into later tests. One test withdraws them
    // itself, so withdrawing a class that is no longer registered has to do no harm.
    void TearDown() override {
        TPicture::UnregisterGraphicClass(typeid(FakeGraphic));
        TPicture::UnregisterGraphicClass(typeid(OtherGraphic));
    }
};

TEST_F(Picture, LaterRegistrationsCoverEarlierOnesUntilWithdrawn) {
    TPicture::RegisterFileFormat("fkx", "Fake pictures", GraphicClassOf<FakeGraphic>("FakeGraphic"));
    TPicture::RegisterFileFormat("FKY", "Other pictures", GraphicClassOf<OtherGraphic>("OtherGraphic"));
    TPicture::RegisterClipboardFormat(kFakeFormat, GraphicClassOf<FakeGraphic>("FakeGraphic"));
    EXPECT_EQ(Ours(), (std::vector<std::string>{"fkx|Fake pictures|FakeGraphic", "FKY|Other pictures|OtherGraphic"}));
    EXPECT_TRUE(TPicture::SupportsClipboardFormat(kFakeFormat));
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(kFakeFormat + 1));

    // Which class a file name and the clipboard format reach.
    const auto classes = [] {
        // Loads through both routes and returns the class names found. The format's data is the
        // dummy 1, which the fakes only record.
        TPicture byFile, byClipboard;
        byFile.LoadFromFile("a.fkx");
        byClipboard.LoadFromClipboardFormat(kFakeFormat, 1, 0);
        return byFile.Graphic()->ClassName() + "|" + byClipboard.Graphic()->ClassName();
    };
    // The new entry differs from "fkx" only in case. Both stay listed as they were written, but
    // lookup ignores case and the newest match wins.
    TPicture::RegisterFileFormat("FkX", "Covering", GraphicClassOf<OtherGraphic>("OtherGraphic"));
    TPicture::RegisterClipboardFormat(kFakeFormat, GraphicClassOf<OtherGraphic>("OtherGraphic"));
    EXPECT_EQ(Ours(), (std::vector<std::string>{"fkx|Fake pictures|FakeGraphic", "FKY|Other pictures|OtherGraphic",
                                                "FkX|Covering|OtherGraphic"}));
    EXPECT_EQ(classes(), "OtherGraphic|OtherGraphic");

    // Withdrawing a class removes its file entries and its clipboard entry together, and the
    // registrations they covered take effect again.
    TPicture::UnregisterGraphicClass(typeid(OtherGraphic));
    EXPECT_EQ(Ours(), (std::vector<std::string>{"fkx|Fake pictures|FakeGraphic"}));
    EXPECT_EQ(classes(), "FakeGraphic|FakeGraphic");
    TPicture::UnregisterGraphicClass(typeid(FakeGraphic));
    EXPECT_TRUE(Ours().empty());
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(kFakeFormat));
}

TEST_F(Picture, LoadFromFileGoesByExtension) {
    TPicture::RegisterFileFormat("fkx", "Fake pictures", GraphicClassOf<FakeGraphic>("FakeGraphic"));
    TPicture::RegisterFileFormat("fky", "Other pictures", GraphicClassOf<OtherGraphic>("OtherGraphic"));
    struct Case {
        const char* fileName;
        const char* className;  // or the error
    };
    // Only what follows the last dot of the file name counts, not a dot in a directory:
    // "dir.fkx/noext" has no extension. The error text repeats the extension in the case it was
    // given, as in ".Bak".
    const Case cases[] = {
        {"/tmp/a.fkx", "FakeGraphic"},
        {"dir.fky/PIC.FkX", "FakeGraphic"},
        {"b.FKY", "OtherGraphic"},
        {"noext", "Unknown picture file extension (.)"},
        {"dir.fkx/noext", "Unknown picture file extension (.)"},
        {"a.png", "Unknown picture file extension (.png)"},
        {"a.fkx.Bak", "Unknown picture file extension (.Bak)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        TPicture picture;
        const std::string className = c.className;
        // The second column holds either a class name or an error text, and the leading "Unknown"
        // tells them apart. After an error the new picture still has no graphic.
        if (className.starts_with("Unknown")) {
            EXPECT_TRUE(Raises<EInvalidGraphic>([&] { picture.LoadFromFile(c.fileName); }, className));
            EXPECT_EQ(picture.Graphic(), nullptr);
            continue;
        }
        picture.LoadFromFile(c.fileName);
        ASSERT_NE(picture.Graphic(), nullptr);
        EXPECT_EQ(picture.Graphic()->ClassName(), className);
        EXPECT_EQ(static_cast<FakeGraphic*>(picture.Graphic())->loaded, c.fileName);
    }
    TPicture picture;
    picture.LoadFromFile("first.fkx");
    TGraphic* first = picture.Graphic();
    // The extension finds a class, but its load throws. The picture must keep the same graphic
    // object as before, so the new one may replace it only after loading has succeeded.
    EXPECT_TRUE(Raises<EInvalidGraphic>([&] { picture.LoadFromFile("broken.fky"); }, "broken"));
    EXPECT_EQ(picture.Graphic(), first);
}

TEST_F(Picture, LoadFromClipboardFormatGoesByFormat) {
    TPicture::RegisterClipboardFormat(kFakeFormat, GraphicClassOf<FakeGraphic>("FakeGraphic"));
    TPicture::RegisterClipboardFormat(kFakeFormat, GraphicClassOf<OtherGraphic>("OtherGraphic"));
    TPicture picture;
    // 77 and 88 stand for a block and a palette. They only have to arrive unchanged at the class
    // that was registered last.
    picture.LoadFromClipboardFormat(kFakeFormat, 77, 88);
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_EQ(picture.Graphic()->ClassName(), "OtherGraphic");
    EXPECT_EQ(static_cast<FakeGraphic*>(picture.Graphic())->received, (FakeGraphic::Received{kFakeFormat, 77, 88}));
    EXPECT_TRUE(Raises<EInvalidGraphic>([&] { picture.LoadFromClipboardFormat(kFakeFormat + 1, 1, 0); },
                                        "Unsupported clipboard format"));
}

// The clipboard.

class FakeBackend : public TClipboardBackend {
public:
    void Publish(std::uint16_t format, const std::vector<std::uint8_t>& bytes) override {
        published.emplace_back(format, bytes);
    }
    // Records each request, found or not, so tests can count how often the desktop is asked. No
    // value means the format is absent, while an empty vector is data of length 0.
    std::optional<std::vector<std::uint8_t>> Fetch(std::uint16_t format) override {
        asked.push_back(format);
        const auto it = desktop.find(format);
        if (it == desktop.end()) return std::nullopt;
        return it->second;
    }
    // Reports a replacement once and then resets itself, counting each time it is asked.
    bool Replaced() override {
        ++checks;
        return std::exchange(replaced, false);
    }

    std::vector<std::pair<std::uint16_t, Bytes>> published;
    std::vector<std::uint16_t> asked;
    std::map<std::uint16_t, Bytes> desktop;
    bool replaced = false;
    int checks = 0;
};

using pxtest::Block;
using pxtest::Contents;

class ClipboardTest : public Leaks {
protected:
    // The clipboard is a single object for the whole process, so each test starts with no backend
    // and nothing held.
    void SetUp() override {
        SetClipboardBackend(nullptr);
        Clipboard().Clear();
    }
    void TearDown() override {
        Clipboard().Clear();
        SetClipboardBackend(nullptr);
        // The base check comes last because blocks and palettes still held by the clipboard would
        // count as leaks.
        Leaks::TearDown();
    }
};

using ClipboardFormats = ClipboardTest;

TEST_F(ClipboardFormats, SetGetHasClearAndOwnership) {
    TClipboard& clipboard = Clipboard();
    const HGLOBAL first = Block({1, 2, 3});
    const HGLOBAL second = Block({4});
    const HPALETTE palette = CreatePalette(Logical({R}));
    const HPALETTE other = CreatePalette(Logical({G}));

    clipboard.Open();
    // Setting a handle gives it to the clipboard, which answers with that same handle, not a copy,
    // and frees it when it is replaced or cleared.
    clipboard.SetAsHandle(CF_DIB, first);
    clipboard.SetAsHandle(CF_PALETTE, palette);
    EXPECT_TRUE(clipboard.HasFormat(CF_DIB));
    EXPECT_TRUE(clipboard.HasFormat(CF_PALETTE));
    EXPECT_FALSE(clipboard.HasFormat(2));
    EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), first);
    EXPECT_EQ(clipboard.GetAsHandle(CF_PALETTE), palette);
    EXPECT_EQ(clipboard.GetAsHandle(2), 0u);
    clipboard.Close();

    // Setting the handle that is already held must not free it first, or the clipboard would be
    // left with a dead block. This call is also made while the clipboard is closed.
    clipboard.SetAsHandle(CF_DIB, first);  // the same handle stays
    EXPECT_EQ(Contents(first), (Bytes{1, 2, 3}));
    clipboard.SetAsHandle(CF_DIB, second);
    EXPECT_EQ(GlobalSize(first), 0u);  // freed
    EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), second);
    clipboard.SetAsHandle(CF_PALETTE, other);
    // A failed delete shows that the palette was already gone, just as a size of 0 does for a
    // block.
    EXPECT_FALSE(DeleteObject(palette));  // freed
    EXPECT_EQ(clipboard.GetAsHandle(CF_PALETTE), other);

    // A null handle withdraws one format and frees what was held for it, without touching the
    // others.
    clipboard.SetAsHandle(CF_PALETTE, 0);
    EXPECT_FALSE(DeleteObject(other));
    EXPECT_FALSE(clipboard.HasFormat(CF_PALETTE));

    clipboard.Clear();
    EXPECT_EQ(GlobalSize(second), 0u);
    EXPECT_FALSE(clipboard.HasFormat(CF_DIB));
    EXPECT_EQ(&Clipboard(), &clipboard);
}

TEST_F(ClipboardFormats, BackendReceivesAndAnswers) {
    FakeBackend backend;
    backend.desktop[0xC001] = {9, 8, 7};
    backend.desktop[0xC002] = {};
    SetClipboardBackend(&backend);
    TClipboard& clipboard = Clipboard();

    clipboard.SetAsHandle(CF_DIB, Block({1, 2}));
    clipboard.SetAsHandle(CF_PALETTE, CreatePalette(Logical({R})));
    clipboard.SetAsHandle(0xC003, Block({}));
    clipboard.SetAsHandle(0xC005, 987654);  // no block of ours: nothing to tell
    // Only real global blocks are published. An empty block counts as data, whereas the palette
    // and the unknown handle are held but not passed on.
    EXPECT_EQ(backend.published,
              (std::vector<std::pair<std::uint16_t, Bytes>>{{CF_DIB, {1, 2}}, {std::uint16_t{0xC003}, {}}}));

    clipboard.Open();
    EXPECT_TRUE(clipboard.HasFormat(0xC001));
    const HGLOBAL fetched = clipboard.GetAsHandle(0xC001);
    ASSERT_NE(fetched, 0u);
    EXPECT_EQ(Contents(fetched), (Bytes{9, 8, 7}));
    const HGLOBAL empty = clipboard.GetAsHandle(0xC002);
    // Desktop data of length 0 comes back as a real handle of size 0, distinct from the 0 that
    // means the format is absent.
    EXPECT_NE(empty, 0u);
    EXPECT_EQ(GlobalSize(empty), 0u);
    EXPECT_EQ(clipboard.GetAsHandle(0xC004), 0u);
    EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), clipboard.GetAsHandle(CF_DIB));
    // Each once in an opening, held ones never.
    EXPECT_EQ(backend.asked, (std::vector<std::uint16_t>{0xC001, 0xC002, 0xC004}));
    clipboard.Close();
    // Fetched blocks belong to the clipboard and end with the opening, so a caller has to copy
    // what it needs before Close.
    EXPECT_EQ(GlobalSize(fetched), 0u);

    clipboard.Clear();
    SetClipboardBackend(nullptr);
    EXPECT_FALSE(clipboard.HasFormat(0xC001));
    clipboard.SetAsHandle(CF_DIB, Block({3}));
    EXPECT_EQ(backend.published.size(), 2u);
}

TEST_F(ClipboardFormats, DesktopDataLastsOneOpening) {
    FakeBackend backend;
    backend.desktop[CF_DIB] = {1};
    SetClipboardBackend(&backend);
    TClipboard& clipboard = Clipboard();

    clipboard.Open();
    clipboard.Open();
    const HGLOBAL first = clipboard.GetAsHandle(CF_DIB);
    // The desktop changes in the middle of the opening without any notice. The block fetched
    // earlier is still the answer, so one opening never mixes two states.
    backend.desktop[CF_DIB] = {2};
    EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), first);  // one opening, one picture
    clipboard.Close();
    // The inner Close only lowers the nesting; the fetched block is freed by the outermost one.
    EXPECT_EQ(Contents(first), (Bytes{1}));
    clipboard.Close();
    EXPECT_EQ(GlobalSize(first), 0u);

    clipboard.Open();
    EXPECT_EQ(Contents(clipboard.GetAsHandle(CF_DIB)), (Bytes{2}));
    clipboard.Close();
    backend.desktop.clear();
    EXPECT_FALSE(clipboard.HasFormat(CF_DIB));
    // Two openings and one check while closed make three requests, so nothing fetched is kept from
    // one to the next.
    EXPECT_EQ(backend.asked, (std::vector<std::uint16_t>{CF_DIB, CF_DIB, CF_DIB}));
}

// Another program's data replaces all the process holds: at once while the clipboard is closed; while
// it is open, handles handed out stay readable until the outermost Close, but are answered no more.
TEST_F(ClipboardFormats, DesktopChangeForgetsEverything) {
    FakeBackend backend;
    SetClipboardBackend(&backend);
    TClipboard& clipboard = Clipboard();
    const std::size_t objects = GdiObjectCount();
    for (const int openings : {0, 1, 2}) {
        SCOPED_TRACE(openings);
        backend.desktop = {{0xC001, {1}}};
        for (int i = 0; i < openings; ++i) clipboard.Open();
        const HGLOBAL ours = Block({2});
        clipboard.SetAsHandle(CF_DIB, ours);
        clipboard.SetAsHandle(CF_PALETTE, CreatePalette(Logical({R})));
        const HGLOBAL fetched = clipboard.GetAsHandle(0xC001);
        backend.desktop = {{CF_DIB, {3}}};

        DesktopClipboardChanged();
        // With no opening, the notice frees our block, the fetched block and the palette at once.
        // With one or two openings they stay readable, which is why the GDI count is still one
        // higher.
        EXPECT_EQ(Contents(ours), openings > 0 ? Bytes{2} : Bytes{});
        EXPECT_EQ(Contents(fetched), openings > 0 ? Bytes{1} : Bytes{});
        EXPECT_EQ(GdiObjectCount(), objects + (openings > 0 ? 1 : 0));
        clipboard.Open();
        // This opening is nested when openings is above 0, and still it must see the new desktop
        // data and not the old handles kept alive beneath it.
        EXPECT_EQ(Contents(clipboard.GetAsHandle(CF_DIB)), (Bytes{3}));
        EXPECT_EQ(clipboard.GetAsHandle(CF_PALETTE), 0u);
        EXPECT_EQ(clipboard.GetAsHandle(0xC001), 0u);
        clipboard.Close();
        for (int i = 0; i < openings; ++i) {
            // Checked before each Close, so the old block has to survive until the very last one.
            EXPECT_NE(GlobalSize(ours), 0u);
            clipboard.Close();
        }
        EXPECT_EQ(GlobalSize(ours), 0u);
        EXPECT_EQ(GlobalSize(fetched), 0u);
        EXPECT_EQ(GdiObjectCount(), objects);
    }
}

// A desktop whose news is late is asked at the outermost Open, and only while the process holds data
// of its own.
TEST_F(ClipboardFormats, OutermostOpenAsksWhetherOursWasReplaced) {
    FakeBackend backend;
    backend.desktop = {{CF_DIB, {5}}};
    SetClipboardBackend(&backend);
    TClipboard& clipboard = Clipboard();

    clipboard.Open();
    // Data that came from the desktop does not count as held by the process, so there is nothing
    // that could have been replaced and no question is asked.
    EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), clipboard.GetAsHandle(CF_DIB));  // fetched, not ours
    clipboard.Close();
    EXPECT_EQ(backend.checks, 0);

    const HGLOBAL ours = Block({6});
    clipboard.SetAsHandle(CF_DIB, ours);
    EXPECT_EQ(backend.checks, 0);
    clipboard.Open();
    clipboard.Open();
    EXPECT_EQ(clipboard.GetAsHandle(CF_DIB), ours);
    clipboard.Close();
    clipboard.Close();
    // Two nested opens asked once, and setting the handle did not ask at all.
    EXPECT_EQ(backend.checks, 1);

    backend.replaced = true;
    // The backend now reports a replacement, so Open itself frees our block and the next read
    // falls through to the desktop's {5}.
    clipboard.Open();
    EXPECT_EQ(GlobalSize(ours), 0u);
    EXPECT_EQ(Contents(clipboard.GetAsHandle(CF_DIB)), (Bytes{5}));
    clipboard.Close();
    EXPECT_EQ(backend.checks, 2);
}

TEST_F(ClipboardFormats, AssignPutsAGraphicOnTheClipboard) {
    FakeBackend backend;
    SetClipboardBackend(&backend);
    TClipboard& clipboard = Clipboard();
    const HGLOBAL stale = Block({1});
    clipboard.SetAsHandle(0xC001, stale);
    // Forgets the publication of the stale block, so that the later comparison sees only what
    // Assign sends.
    backend.published.clear();

    FakeGraphic graphic;
    clipboard.Assign(&graphic);
    EXPECT_EQ(GlobalSize(stale), 0u);  // cleared first
    EXPECT_FALSE(clipboard.HasFormat(0xC001));
    // The clipboard takes over the block and the palette that SaveToClipboardFormat created and
    // frees them later; the leak check depends on it. Only the block is published.
    EXPECT_EQ(Contents(clipboard.GetAsHandle(CF_DIB)), (Bytes{5, 6}));
    PALETTEENTRY entry{};
    EXPECT_EQ(GetPaletteEntries(clipboard.GetAsHandle(CF_PALETTE), 0, 1, &entry), 1u);
    EXPECT_EQ(entry.peRed, 0xFF);
    EXPECT_EQ(backend.published, (std::vector<std::pair<std::uint16_t, Bytes>>{{CF_DIB, {5, 6}}}));

    TPicture picture;
    // Neither a TPicture nor null is accepted as a graphic, and the message names what was passed,
    // "nil" standing for null.
    EXPECT_TRUE(Raises<EConvertError>([&] { clipboard.Assign(&picture); }, "Cannot assign a TPicture to a TClipboard"));
    EXPECT_TRUE(Raises<EConvertError>([&] { clipboard.Assign(nullptr); }, "Cannot assign a nil to a TClipboard"));
    TBitmap bitmap;  // a graphic without a clipboard form
    EXPECT_TRUE(
        Raises<EInvalidGraphic>([&] { clipboard.Assign(&bitmap); }, "Unsupported clipboard format for TBitmap"));
    // The graphic assigned earlier is gone by now, so an assignment that fails does not bring back
    // the former content.
    EXPECT_FALSE(clipboard.HasFormat(CF_DIB));
}

}  // namespace
}  // namespace px
