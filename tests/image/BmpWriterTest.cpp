#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/PxDIB.h"
#include "platform/Streams.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::Load;
using pxtest::BmpSpec;
using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::Rows;

Bytes Save(px::TPxInternalDIB& store) {
    px::TMemoryStream stream;
    store.SaveToStream(stream);
    return stream.Bytes();
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

std::vector<std::uint32_t> Palette(int count) {
    std::vector<std::uint32_t> colors;
    for (int i = 0; i < count; ++i) colors.push_back(static_cast<std::uint32_t>(0x030507 * (i + 1)) & 0xFFFFFFu);
    return colors;
}

// Files already in the layout the writer produces come back byte for byte.
TEST(BmpWriter, RoundTripReproducesTheFile) {
    struct Case {
        const char* name;
        BmpSpec bmp;
    };
    const std::vector<Case> cases = {
        {"1-bit", {.width = 9, .height = 2, .bitCount = 1, .clrUsed = 2, .colors = {0x000000, 0xFFFFFF},
                   .pixels = Rows(1, {{1, 0, 0, 1, 1, 0, 1, 0, 1}, {0, 1, 1, 0, 0, 1, 0, 1, 0}})}},
        {"4-bit", {.width = 3, .height = 2, .bitCount = 4, .clrUsed = 16, .colors = Palette(16),
                   .pixels = Rows(4, {{1, 2, 15}, {0, 14, 7}})}},
        {"8-bit top-down", {.width = 3, .height = -2, .bitCount = 8, .clrUsed = 256, .colors = Palette(256),
                            .pixels = Rows(8, {{0, 128, 255}, {3, 4, 5}})}},
        {"8-bit, few colours", {.width = 1, .height = 1, .bitCount = 8, .clrUsed = 3, .colors = Palette(3),
                                .pixels = Rows(8, {{2}})}},
        {"24-bit", {.width = 3, .height = 2, .sizeImage = 24,
                    .pixels = Rows(24, {{0x102030, 0xFFFFFF, 0}, {0xABCDEF, 1, 0x800000}})}},
        {"24-bit with colours", {.width = 1, .clrUsed = 2, .colors = {0x123456, 0xFEDCBA},
                                 .pixels = Rows(24, {{0x010203}})}},
        {"8-bit run-length", {.width = 8, .height = 2, .bitCount = 8, .compression = px::BI_RLE8, .clrUsed = 7,
                              .sizeImage = 8, .colors = Palette(7), .pixels = {8, 5, 0, 0, 8, 6, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = BuildBmp(c.bmp);
        px::TPxInternalDIB first;
        Load(first, file);
        const Bytes saved = Save(first);
        EXPECT_EQ(saved, file);

        px::TPxInternalDIB second;
        Load(second, saved);
        EXPECT_EQ(std::memcmp(&second.DIBInfos.BitmapInfo, &first.DIBInfos.BitmapInfo, sizeof(px::TPxBitmapInfo)),
                  0);
        ASSERT_EQ(second.DIBInfos.BitsSize, first.DIBInfos.BitsSize);
        EXPECT_EQ(std::memcmp(second.DIBInfos.Bits, first.DIBInfos.Bits, first.DIBInfos.BitsSize), 0);
    }
}

// Whatever layout the input had, the output has a 40-byte header, biClrUsed table entries and
// the pixels right after them.
TEST(BmpWriter, OutputLayoutIgnoresTheInputLayout) {
    struct Case {
        const char* name;
        BmpSpec bmp;
        std::uint32_t clrUsed;
        Bytes pixels;
    };
    const Bytes px8 = Rows(8, {{1, 2, 3}});
    const std::vector<Case> cases = {
        {"gap before the pixels", {.width = 3, .bitCount = 8, .clrUsed = 2, .colors = Palette(2), .gap = 9,
                                   .pixels = px8}, 2, px8},
        {"bfOffBits inside the colour table", {.width = 3, .bitCount = 8, .clrUsed = 2, .colors = Palette(2),
                                               .pixels = px8, .bfOffBits = 20}, 2, px8},
        {"biClrUsed 0", {.width = 3, .bitCount = 8, .colors = Palette(256), .pixels = px8}, 256, px8},
        {"more colours than kept", {.width = 3, .bitCount = 8, .clrUsed = 300, .colors = Palette(300),
                                    .pixels = px8}, 256, px8},
        {"core header", {.headerSize = 12, .width = 3, .bitCount = 8, .colors = Palette(256), .pixels = px8}, 256,
         px8},
        {"core header, 24-bit", {.headerSize = 12, .pixels = Rows(24, {{0x0A0B0C}})}, 0, Rows(24, {{0x0A0B0C}})},
        {"bit fields with colours", {.bitCount = 16, .compression = 3, .clrUsed = 1, .masks = {0xF800, 0x07E0, 0x1F},
                                     .colors = {0x112233}, .pixels = Rows(16, {{0x07E0}})},
         1, Rows(24, {{0x00FC00}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        px::TPxInternalDIB store;
        Load(store, BuildBmp(c.bmp));
        const Bytes out = Save(store);
        const std::uint32_t offBits = 54 + 4 * c.clrUsed;

        ASSERT_EQ(out.size(), offBits + c.pixels.size());
        EXPECT_EQ(out[0], 'B');
        EXPECT_EQ(out[1], 'M');
        EXPECT_EQ(Le32(out, 2), out.size());
        EXPECT_EQ(Le32(out, 10), offBits);
        EXPECT_EQ(Le32(out, 14), 40u);
        EXPECT_EQ(Le32(out, 14 + 32), c.clrUsed);
        EXPECT_EQ(std::memcmp(&out[54], store.DIBInfos.BitmapInfo.bmiColors, 4 * c.clrUsed), 0);
        EXPECT_EQ(Bytes(out.begin() + offBits, out.end()), c.pixels);
    }
}

}  // namespace
