// The desktop's clipboard through Qt, on Qt's offscreen platform: there the desktop's clipboard lives
// in this process, and another program's data is what a test puts there through Qt itself.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QSignalBlocker>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pixdrop/desktop/qt/QtClipboard.h"
#include "pixdrop/platform/Clipboard.h"
#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/GlobalMemory.h"
#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/posix/DesktopClipboard.h"
#include "support/BmpBuilder.h"
#include "support/GlobalBlocks.h"

namespace px {
namespace {

using pxtest::BmpSpec;
using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::Rows;

constexpr std::size_t kFileHeaderBytes = 14;

Bytes Packed(const Bytes& file) { return Bytes(file.begin() + kFileHeaderBytes, file.end()); }

// A 2 x 1 24-bit picture: red, then colour.
Bytes Picture(std::uint32_t colour) {
    return BuildBmp({.width = 2, .height = 1, .bitCount = 24, .pixels = Rows(24, {{0xFF0000, colour}})});
}

using pxtest::Block;
using pxtest::Contents;

QByteArray Qt(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// What another program does: a BMP file, or a text, on the desktop's clipboard.
void OfferBmp(const Bytes& file) {
    auto* mime = new QMimeData;
    mime->setData("image/bmp", Qt(file));
    QGuiApplication::clipboard()->setMimeData(mime);
}

void OfferText() { QGuiApplication::clipboard()->setText("not a picture"); }

// What the clipboard holds for format in one opening, as a reader of a picture sees it; empty when
// it holds nothing. Raises what reading raises.
Bytes Read(std::uint16_t format) {
    struct Opening {
        Opening() { Clipboard().Open(); }
        ~Opening() { Clipboard().Close(); }
    } opening;
    const std::uintptr_t handle = Clipboard().GetAsHandle(format);
    if (handle == 0) return {};
    return format == CF_PALETTE ? Bytes{1} : Contents(handle);
}

class QtClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        QGuiApplication::clipboard()->clear();
        InstallQtClipboardBackend();
        Clipboard().Clear();
    }
    void TearDown() override {
        Clipboard().Clear();
        SetClipboardBackend(nullptr);
        QGuiApplication::clipboard()->clear();
        EXPECT_EQ(GlobalBlockCount(), blocks_);
        EXPECT_EQ(GdiObjectCount(), objects_);
    }

private:
    std::size_t blocks_ = GlobalBlockCount();
    std::size_t objects_ = GdiObjectCount();
};

// One session at the desktop: each step changes the clipboard, then a reader takes CF_DIB.
TEST_F(QtClipboard, ReadsWhatWasPutThereLast) {
    const Bytes blue = Picture(0x0000FF), green = Picture(0x00FF00), white = Picture(0xFFFFFF);
    struct Step {
        const char* name;
        std::function<void()> act;
        Bytes dib;  // empty: none
    };
    const Step steps[] = {
        {"another program's picture", [&] { OfferBmp(blue); }, Packed(blue)},
        {"another program's next picture", [&] { OfferBmp(green); }, Packed(green)},
        {"another program's text", OfferText, {}},
        {"our picture", [&] { Clipboard().SetAsHandle(CF_DIB, Block(Packed(white))); }, Packed(white)},
        {"another program's picture over ours", [&] { OfferBmp(blue); }, Packed(blue)},
        {"our picture again", [&] { Clipboard().SetAsHandle(CF_DIB, Block(Packed(white))); }, Packed(white)},
        {"another program's picture over ours, not yet announced",
         [&] {
             const QSignalBlocker quiet(QGuiApplication::clipboard());
             OfferBmp(green);
         },
         Packed(green)},
        {"our picture once more", [&] { Clipboard().SetAsHandle(CF_DIB, Block(Packed(white))); }, Packed(white)},
        {"another program's text over ours", OfferText, {}},
        {"the clipboard emptied", [] { QGuiApplication::clipboard()->clear(); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(Read(CF_DIB), step.dib);
        EXPECT_EQ(Read(CF_DIB), step.dib);  // and again, for a second reader
    }
}

// Our palette goes with our picture when another program takes the clipboard, at once when the
// clipboard is closed, at the outermost Close when it is open; handed-out handles stay readable
// until then.
TEST_F(QtClipboard, AnotherProgramTakesAllOfOurs) {
    const Bytes white = Picture(0xFFFFFF), blue = Picture(0x0000FF);
    const std::size_t objects = GdiObjectCount();
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "while open" : "while closed");
        TClipboard& clipboard = Clipboard();
        const HGLOBAL ours = Block(Packed(white));
        clipboard.Open();
        clipboard.SetAsHandle(CF_DIB, ours);
        clipboard.SetAsHandle(CF_PALETTE, CreatePalette(LOGPALETTE{.palPalEntry = {{0xFF, 0, 0, 0}}}));
        if (!open) clipboard.Close();
        EXPECT_EQ(GdiObjectCount(), objects + 1);

        OfferBmp(blue);
        EXPECT_EQ(GlobalSize(ours) != 0, open);
        EXPECT_EQ(GdiObjectCount(), objects + (open ? 1 : 0));
        if (open) {
            EXPECT_EQ(clipboard.GetAsHandle(CF_PALETTE), 0u);
            EXPECT_EQ(Contents(clipboard.GetAsHandle(CF_DIB)), Packed(blue));
            clipboard.Close();
        }
        EXPECT_EQ(GlobalSize(ours), 0u);
        EXPECT_EQ(GdiObjectCount(), objects);
        EXPECT_EQ(Read(CF_PALETTE), Bytes{});
        EXPECT_EQ(Read(CF_DIB), Packed(blue));
    }
}

// Packed DIBs of every header and depth go out as BMP files whose pixels start where they do.
TEST_F(QtClipboard, PublishesBmpFiles) {
    std::vector<std::uint32_t> grey(256);
    for (std::uint32_t i = 0; i < grey.size(); ++i) grey[i] = i * 0x010101;
    std::vector<std::uint32_t> sixteen(16, 0x123456);
    sixteen[0] = 0x000000;
    sixteen[1] = 0x0000FF;
    struct Case {
        const char* name;
        BmpSpec spec;
    };
    const Case cases[] = {
        {"1 bit", {.width = 3, .bitCount = 1, .colors = {0x000000, 0xFFFFFF}, .pixels = Rows(1, {{1, 0, 1}})}},
        {"8 bits, a short table",
         {.width = 2, .bitCount = 8, .clrUsed = 2, .colors = {0xFF0000, 0x00FF00}, .pixels = Rows(8, {{1, 0}})}},
        {"16 bits, bit fields",
         {.width = 2,
          .bitCount = 16,
          .compression = 3,
          .masks = {0xF800, 0x07E0, 0x001F},
          .pixels = Rows(16, {{0xF800, 0x001F}})}},
        {"24 bits", {.width = 2, .bitCount = 24, .pixels = Rows(24, {{0xFF0000, 0x0000FF}})}},
        // A bit count without indices has no table unless the header announces one.
        {"2 bits", {.width = 16, .bitCount = 2, .pixels = {0x1B, 0xE4, 0, 0}}},
        {"core, 1 bit",
         {.headerSize = 12, .width = 3, .bitCount = 1, .colors = {0x000000, 0xFFFFFF}, .pixels = Rows(1, {{1, 0, 1}})}},
        {"core, 4 bits", {.headerSize = 12, .width = 2, .bitCount = 4, .colors = sixteen, .pixels = Rows(4, {{1, 0}})}},
        {"core, 8 bits", {.headerSize = 12, .width = 2, .bitCount = 8, .colors = grey, .pixels = Rows(8, {{255, 1}})}},
        {"core, 24 bits", {.headerSize = 12, .width = 1, .bitCount = 24, .pixels = Rows(24, {{0x00FF00}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = BuildBmp(c.spec);
        Clipboard().SetAsHandle(CF_DIB, Block(Packed(file)));
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(mime, nullptr);
        EXPECT_EQ(mime->data("image/bmp"), Qt(file));
    }
}

// Pixel colours, 0xRRGGBB, the top row first.
using Colors = std::vector<std::vector<std::uint32_t>>;

QImage Image(const Colors& rows) {
    QImage image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, rows[y][x]);
    return image;
}

Colors ColorsOf(const QImage& image) {
    Colors rows(image.height(), std::vector<std::uint32_t>(image.width()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) rows[y][x] = image.pixel(x, y) & 0xFFFFFF;
    return rows;
}

QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// The packed DIB that a picture of another type becomes: 24 bits, bottom-up, no resolution.
Bytes Dib24(const Colors& rows) {
    const Colors bottomUp(rows.rbegin(), rows.rend());
    const Bytes pixels = Rows(24, bottomUp);
    Bytes dib = Packed(BuildBmp({.width = static_cast<std::int32_t>(rows[0].size()),
                                 .height = static_cast<std::int32_t>(rows.size()),
                                 .sizeImage = static_cast<std::uint32_t>(pixels.size()),
                                 .pixels = pixels}));
    std::fill(dib.begin() + 24, dib.begin() + 32, 0);  // biXPelsPerMeter, biYPelsPerMeter
    return dib;
}

// Our pictures go out as PNGs of the same pixels too, for programs that take only those; a
// picture Qt cannot read is offered as a BMP file alone.
TEST_F(QtClipboard, PublishesPngsOfTheSamePixels) {
    struct Case {
        const char* name;
        BmpSpec spec;
        Colors colors;  // none: no PNG
    };
    const Case cases[] = {
        {"1 bit",
         {.width = 3, .bitCount = 1, .colors = {0x102030, 0xF0E0D0}, .pixels = Rows(1, {{1, 0, 1}})},
         {{0xF0E0D0, 0x102030, 0xF0E0D0}}},
        {"4 bits, RLE",
         {.width = 3,
          .bitCount = 4,
          .compression = 2,
          .clrUsed = 2,
          .colors = {0xFF0000, 0x0000FF},
          .pixels = {3, 0x10, 0, 0, 0, 1}},
         {{0x0000FF, 0xFF0000, 0x0000FF}}},
        {"8 bits, top-down",
         {.width = 2,
          .height = -2,
          .bitCount = 8,
          .clrUsed = 3,
          .colors = {0x112233, 0x445566, 0x778899},
          .pixels = Rows(8, {{0, 1}, {2, 0}})},
         {{0x112233, 0x445566}, {0x778899, 0x112233}}},
        {"24 bits",
         {.width = 2, .height = 2, .bitCount = 24, .pixels = Rows(24, {{0xFF0000, 0x00FF00}, {0x0000FF, 0x123456}})},
         {{0x0000FF, 0x123456}, {0xFF0000, 0x00FF00}}},
        {"core, 8 bits",
         {.headerSize = 12,
          .width = 2,
          .bitCount = 8,
          .colors = std::vector<std::uint32_t>(256, 0xABCDEF),
          .pixels = Rows(8, {{255, 0}})},
         {{0xABCDEF, 0xABCDEF}}},
        {"2 bits", {.width = 16, .bitCount = 2, .pixels = {0x1B, 0xE4, 0, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clipboard().SetAsHandle(CF_DIB, Block(Packed(BuildBmp(c.spec))));
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(mime, nullptr);
        EXPECT_EQ(mime->hasFormat("image/png"), !c.colors.empty());
        if (c.colors.empty()) continue;
        const QImage png = QImage::fromData(mime->data("image/png"), "PNG");
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(ColorsOf(png), c.colors);
    }
}

// What another program offers in several types is taken from a BMP file when there is one, exactly
// and with its palette, else from a PNG, else from another type Qt reads, as 24 bits.
TEST_F(QtClipboard, TakesTheBestTypeOffered) {
    const BmpSpec eight = {
        .width = 3, .bitCount = 8, .clrUsed = 2, .colors = {0x102030, 0x405060}, .pixels = Rows(8, {{1, 0, 1}})};
    const Colors greenBlue = {{0x00FF00, 0x0000FF}};
    const Colors greys = {{0x101010, 0x202020}, {0x303030, 0x404040}};
    const QByteArray png = Encoded(Image(greenBlue), "PNG");
    const QByteArray ppm = Encoded(Image(greys), "PPM");
    BmpSpec laterHeader = eight;
    laterHeader.headerSize = 124;
    BmpSpec gap = eight;
    gap.gap = 6;
    const BmpSpec sixteen = {.width = 2,
                             .bitCount = 16,
                             .compression = 3,
                             .masks = {0xF800, 0x07E0, 0x001F},
                             .pixels = Rows(16, {{0xF800, 0x001F}})};
    // A 108-byte header holds the masks itself, after the fields of the 40-byte one.
    BmpSpec v4 = sixteen;
    v4.headerSize = 108;
    v4.masks.clear();
    Bytes v4File = BuildBmp(v4);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t b = 0; b < 4; ++b)
            v4File[14 + 40 + 4 * i + b] = static_cast<std::uint8_t>(sixteen.masks[i] >> (8 * b));

    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QByteArray>> offer;
        Bytes dib;
    };
    const Case cases[] = {
        {"a BMP file before a PNG", {{"image/png", png}, {"image/bmp", Qt(BuildBmp(eight))}}, Packed(BuildBmp(eight))},
        {"image/x-bmp", {{"image/x-bmp", Qt(BuildBmp(eight))}}, Packed(BuildBmp(eight))},
        {"image/x-MS-bmp", {{"image/x-MS-bmp", Qt(BuildBmp(eight))}}, Packed(BuildBmp(eight))},
        {"a 124-byte header", {{"image/bmp", Qt(BuildBmp(laterHeader))}}, Packed(BuildBmp(eight))},
        {"a 108-byte header with masks", {{"image/bmp", Qt(v4File)}}, Packed(BuildBmp(sixteen))},
        {"pixels after a gap", {{"image/bmp", Qt(BuildBmp(gap))}}, Packed(BuildBmp(eight))},
        {"a PNG before another type", {{"image/x-portable-pixmap", ppm}, {"image/png", png}}, Dib24(greenBlue)},
        {"another type Qt reads", {{"image/x-portable-pixmap", ppm}}, Dib24(greys)},
        {"no BMP file under a BMP name, then a PNG",
         {{"image/bmp", "not a picture"}, {"image/png", png}},
         Dib24(greenBlue)},
        {"a type Qt does not read", {{"image/x-unknown", png}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* mime = new QMimeData;
        for (const auto& [type, data] : c.offer) mime->setData(type, data);
        QGuiApplication::clipboard()->setMimeData(mime);
        EXPECT_EQ(Read(CF_DIB), c.dib);
    }
}

// A GIF of palette indices, the top row first, whose colour i is GifColor(i). Its codes are 8 bits
// wide, one byte each, as the code table never outgrows them.
std::uint32_t GifColor(std::uint32_t i) { return i * 0x020406; }

QByteArray Gif(const std::vector<std::vector<std::uint8_t>>& rows) {
    const auto width = static_cast<char>(rows[0].size()), height = static_cast<char>(rows.size());
    std::string gif = "GIF89a";
    gif += {width, 0, height, 0, '\xF6', 0, 0};  // a table of 128 colours
    for (std::uint32_t i = 0; i < 128; ++i)
        for (const int shift : {16, 8, 0}) gif += static_cast<char>(GifColor(i) >> shift);
    gif += {',', 0, 0, 0, 0, width, 0, height, 0, 0, 7};
    std::string codes = "\x80";  // clear
    for (const auto& row : rows)
        for (const std::uint8_t index : row) codes += static_cast<char>(index);
    codes += '\x81';  // end
    gif += static_cast<char>(codes.size()) + codes + std::string({0, ';'});
    return QByteArray(gif.data(), static_cast<qsizetype>(gif.size()));
}

// A picture another program offers is taken whole or not at all: a BMP file under any name goes to
// the library as it is, for it to judge, never to Qt's reader, which fills in what is missing; a
// picture of another type that Qt's decoder found damaged or cut short is refused, not passed over
// for the next type offered.
TEST_F(QtClipboard, TakesPicturesWholeOrNotAtAll) {
    const Colors greys = {{0x101010, 0x202020}, {0x303030, 0x404040}};
    const QByteArray ppm = Encoded(Image(greys), "PPM");
    const QByteArray png = Encoded(Image(greys), "PNG");
    Colors photo(16, std::vector<std::uint32_t>(16));
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) photo[y][x] = x * 0x100F00 + y * 0x0F0010;
    const QByteArray jpeg = Encoded(Image(photo), "JPEG");
    const QByteArray gif = Gif({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    const Colors gifColors = {{GifColor(1), GifColor(2), GifColor(3), GifColor(4)},
                              {GifColor(5), GifColor(6), GifColor(7), GifColor(8)},
                              {GifColor(9), GifColor(10), GifColor(11), GifColor(12)}};
    const QByteArray large = Encoded(QImage(600, 500, QImage::Format_RGB32), "PNG");
    // 1 x 16,711,680 pixels in 158 bytes: a colour table of 300 entries, cut short.
    const Bytes hugeOnTable =
        BuildBmp({.headerSize = 124, .width = 1, .height = 16711680, .clrUsed = 300, .pixels = Bytes(20, 0x55)});
    Bytes hugeInFortyBytes = Packed(BuildBmp({.width = 1, .height = 16711680, .clrUsed = 256}));
    hugeInFortyBytes.insert(hugeInFortyBytes.end(), 20, 0x55);
    const Bytes os2 = BuildBmp({.headerSize = 64, .width = 1, .height = 1000, .pixels = Bytes(20, 0x55)});
    const Bytes jpegInside =
        BuildBmp({.headerSize = 124, .width = 2, .height = 2, .compression = 4, .pixels = Bytes(16, 0x55)});
    Bytes shortBmp = BuildBmp({.width = 2, .height = 2, .pixels = Rows(24, {{1, 2}, {3, 4}})});
    shortBmp.resize(shortBmp.size() - 4);
    auto cut = [](const QByteArray& bytes, qsizetype by) { return bytes.first(bytes.size() - by); };

    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QByteArray>> offer;
        Bytes dib;
        std::string refusal;  // none: taken
        int qtLimit = 0;      // megabytes, when not Qt's own
    };
    const Case cases[] = {
        {"a 124-byte header, its colour table cut short",
         {{"image/bmp", Qt(hugeOnTable)}, {"image/png", png}},
         hugeInFortyBytes},
        {"a 64-byte header", {{"image/x-bmp", Qt(os2)}}, Packed(os2)},
        {"a later header with JPEG inside", {{"image/bmp", Qt(jpegInside)}}, Packed(jpegInside)},
        {"a BMP file cut short, under a PNG's name", {{"image/png", Qt(shortBmp)}}, Packed(shortBmp)},
        {"a whole GIF", {{"image/gif", gif}}, Dib24(gifColors)},
        {"a GIF cut short",
         {{"image/gif", cut(gif, 4)}, {"image/x-portable-pixmap", ppm}},
         {},
         "the image/gif on the clipboard is damaged or cut short"},
        {"a whole JPEG", {{"image/jpeg", jpeg}}, Dib24(ColorsOf(QImage::fromData(jpeg)))},
        {"a JPEG cut short",
         {{"image/jpeg", cut(jpeg, 50)}, {"image/x-portable-pixmap", ppm}},
         {},
         "the image/jpeg on the clipboard is damaged or cut short"},
        {"a PNG cut short",
         {{"image/png", cut(png, 20)}, {"image/x-portable-pixmap", ppm}},
         {},
         "the image/png on the clipboard is damaged or cut short"},
        {"a PNG beyond Qt's limit on memory, then another type",
         {{"image/png", large}, {"image/x-portable-pixmap", ppm}},
         Dib24(greys),
         {},
         1},
    };
    const QtMessageHandler before = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(before);
    const int limit = QImageReader::allocationLimit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* mime = new QMimeData;
        for (const auto& [type, data] : c.offer) mime->setData(type, data);
        QGuiApplication::clipboard()->setMimeData(mime);
        if (c.qtLimit != 0) QImageReader::setAllocationLimit(c.qtLimit);
        std::string refusal;
        Bytes dib;
        try {
            dib = Read(CF_DIB);
        } catch (const EInvalidGraphic& e) {
            refusal = e.what();
        }
        QImageReader::setAllocationLimit(limit);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(dib, c.dib);
    }
    // The decoders' warnings were held back for the reads alone.
    EXPECT_EQ(qInstallMessageHandler(nullptr), before);
    qInstallMessageHandler(before);
}

}  // namespace
}  // namespace px
