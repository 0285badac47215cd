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
    const Bytes px24 = Rows(24, {{0x123456}});
    const Bytes one = Ppm(1, 1, {0x12, 0x34, 0x56});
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
        const std::string name = "case" + std::to_string(&c - cases.data());
        const std::string in = dir / (name + ".bmp");
        pxtest::WriteFileBytes(in, BuildBmp(c.bmp));

        const auto pixdrop = RunCommand(PIXDROP_EXE, {in}, dir);
        const auto pxdib = RunCommand(PXDIB_EXE, {"convert", in, dir / (name + "-24.bmp")}, dir);
        if (c.error.empty()) {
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

// A packed DIB whose bit-field header sits on 8 bits (the masks before the colours) is pasted
// from another program, written as a BMP file, copied again and pasted again, on a virtual X
// server: each file pxdib writes loads, and the second paste gives the same file as the first.
TEST(ProgramsReadBack, BitFieldPictureThroughTheDesktopClipboard) {
    pxtest::TempDir dir;
    if (RunCommand("sh", {"-c", "command -v xvfb-run && command -v xclip && command -v xdotool"}, dir).status != 0)
        GTEST_SKIP() << "needs xvfb-run, xclip and xdotool";
    const Bytes theirs = BuildBmp({.width = 3,
                                   .bitCount = 8,
                                   .compression = 3,
                                   .clrUsed = 2,
                                   .masks = {0xF800, 0x07E0, 0x001F},
                                   .colors = {0x102030, 0x405060},
                                   .pixels = Rows(8, {{1, 0, 1}})});
    pxtest::WriteFileBytes(dir / "theirs.bmp", theirs);

    // The offering xclip ends once pxdib copy owns the clipboard; each wait is bounded.
    const std::string script = R"(
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
pxdib=$1 dir=$2
# A busy machine has been seen to refuse the first connection to a server that said it was ready.
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
offered() { xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q image/bmp; }
xclip -quiet -selection clipboard -t image/bmp -i "$dir/theirs.bmp" & offerer=$!
for _ in $(seq 100); do offered && break; sleep 0.1; done
"$pxdib" paste "$dir/pasted.bmp" || exit 3
"$pxdib" copy --foreground "$dir/pasted.bmp" & copier=$!
for _ in $(seq 100); do kill -0 $offerer 2>/dev/null && kill -0 $copier 2>/dev/null || break; sleep 0.1; done
kill -0 $copier 2>/dev/null || exit 4
for _ in $(seq 100); do offered && break; sleep 0.1; done
"$pxdib" paste "$dir/again.bmp"; status=$?
kill $copier $offerer 2>/dev/null
wait
exit $status
)";
    const auto run =
        RunCommand("xvfb-run", {"-a", "-s", "-noreset", "sh", "-c", script, "sh", PXDIB_EXE, dir.Path()}, dir);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const Bytes pasted = pxtest::ReadFileBytes(dir / "pasted.bmp");
    ASSERT_GT(pasted.size(), 14u);
    EXPECT_EQ(Bytes(pasted.begin() + 14, pasted.end()), Bytes(theirs.begin() + 14, theirs.end()));
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "again.bmp"), pasted);
    const auto info = RunCommand(PXDIB_EXE, {"info", dir / "pasted.bmp"}, dir);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("colours in use: 2\ncompression: bit fields\n"), std::string::npos) << info.out;
}

}  // namespace
