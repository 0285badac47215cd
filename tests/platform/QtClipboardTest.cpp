// The desktop's clipboard through Qt, on Qt's offscreen platform: there the desktop's clipboard lives
// in this process, and another program's data is what a test puts there through Qt itself.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalBlocker>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "pixdrop/platform/Clipboard.h"
#include "pixdrop/platform/Diagnostics.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/GlobalMemory.h"
#include "pixdrop/platform/posix/DesktopClipboard.h"
#include "pixdrop/platform/qt/QtClipboard.h"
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
// it holds nothing.
Bytes Read(std::uint16_t format) {
    TClipboard& clipboard = Clipboard();
    clipboard.Open();
    const std::uintptr_t handle = clipboard.GetAsHandle(format);
    Bytes out;
    if (handle != 0) out = format == CF_PALETTE ? Bytes{1} : Contents(handle);
    clipboard.Close();
    return out;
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

}  // namespace
}  // namespace px
