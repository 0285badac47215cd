/*
 * Builds small BMP files with damaged pixel offsets or cut-off run-length codes in a temporary
 * directory and runs pixdrop and pxdib on each. Where the picture should load, pixdrop's PPM must
 * match the expected bytes, and so must the PPM that pixdrop makes from pxdib's converted BMP.
 * Where it should not, both programs must exit with 1 and give the same message. A case's empty
 * error string selects the first of these paths.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/Command.h"
#include "support/PpmBytes.h"
#include "support/TempDir.h"

namespace {

using pxtest::BmpSpec;
using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::Ppm;
using pxtest::Rows;
using pxtest::RunCommand;

// Index 1 is the colour the tests look for: codes {2, 1, 0, 1} draw two pixels of A0B0C0 and then
// end the bitmap. Compression is 1 (RLE8) for 8 bits and 2 (RLE4) for any other bit count.
BmpSpec Rle(std::uint16_t bitCount, std::int32_t width, Bytes codes, std::optional<std::uint32_t> bfOffBits = {}) {
    return {.width = width,
            .bitCount = bitCount,
            .compression = bitCount == 8 ? 1u : 2u,
            .clrUsed = 2,
            .colors = {0x000000, 0xA0B0C0},
            .pixels = std::move(codes),
            .bfOffBits = bfOffBits};
}

// What the reader takes from a damaged offset to the pixels, and which cut-off codes it refuses,
// as both programs show them: pixdrop's PPM, and pxdib's BMP converted by pixdrop in turn.
TEST(ProgramsReadBack, PixelOffsetsAndCutOffCodes) {
    struct Case {
        const char* name;
        BmpSpec bmp;
        Bytes ppm;          // the picture, when it loads
        std::string error;  // else the message that refuses it
    };
    // One 3-byte pixel padded to 4 bytes makes a file of 14 + 40 + 4 = 58 bytes, so a bfOffBits of
    // 58 already points at its end.
    const Bytes px24 = Rows(24, {{0x123456}});
    const Bytes one = Ppm(1, 1, {0x12, 0x34, 0x56});
    // In the 16-bit case 0x7C00 is a 5-bit red of 31, which comes out as 31 * 8 = 0xF8. The
    // cut-off runs announce more than they bring: {0, 5, 1} promises five pixels and holds one.
    const std::vector<Case> cases = {
        {"bfOffBits at bfSize", {.pixels = px24, .bfOffBits = 58}, one, ""},
        {"bfOffBits past the end", {.pixels = px24, .bfOffBits = 1000}, one, ""},
        {"bfOffBits near 4 GB", {.pixels = px24, .bfOffBits = 0xFFFFFFF0}, one, ""},
        {"run-length, bfOffBits past the end", Rle(8, 2, {2, 1, 0, 1}, 5000),
         Ppm(2, 1, {0xA0, 0xB0, 0xC0, 0xA0, 0xB0, 0xC0}), ""},
        {"16-bit, bfOffBits past the end",
         {.bitCount = 16, .pixels = Rows(16, {{0x7C00}}), .bfOffBits = 1000},
         Ppm(1, 1, {0xF8, 0, 0}),
         ""},
        {"RLE8 absolute run past the row, cut off",
         Rle(8, 2, {0, 5, 1}),
         {},
         "Convert8BitRLETo8BitRGB: Bad RLE Data 3"},
        {"RLE4 absolute run past the row, cut off",
         Rle(4, 2, {0, 9, 0x12}),
         {},
         "Convert4BitRLETo4BitRGB: Bad RLE Data 7"},
        {"RLE8 absolute run below the last row, cut off",
         Rle(8, 2, {0, 0, 0, 3, 1}),
         {},
         "Convert8BitRLETo8BitRGB: Bad RLE Data 3"},
    };
    pxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index comes from the element's address, so c has to stay a reference into cases.
        const std::string name = "case" + std::to_string(&c - cases.data());
        const std::string in = dir / (name + ".bmp");
        pxtest::WriteFileBytes(in, BuildBmp(c.bmp));

        const auto pixdrop = RunCommand(PIXDROP_EXE, {in}, dir);
        const auto pxdib = RunCommand(PXDIB_EXE, {"convert", in, dir / (name + "-24.bmp")}, dir);
        if (c.error.empty()) {
            // Stop here on failure, since the PPM read next may not exist.
            ASSERT_EQ(pixdrop.status, 0) << pixdrop.err;
            EXPECT_EQ(pxtest::ReadFileBytes(dir / (name + ".ppm")), c.ppm);
            ASSERT_EQ(pxdib.status, 0) << pxdib.err;
            const auto again = RunCommand(PIXDROP_EXE, {dir / (name + "-24.bmp")}, dir);
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(pxtest::ReadFileBytes(dir / (name + "-24.ppm")), c.ppm);
        } else {
            EXPECT_EQ(pixdrop.status, 1);
            EXPECT_EQ(pixdrop.err, "pixdrop: " + in + ": " + c.error + "\n");
            EXPECT_EQ(pxdib.status, 1);
            EXPECT_EQ(pxdib.err, "pxdib: " + in + ": " + c.error + "\n");
        }
    }
}

}  // namespace
