// pxdib where only Linux has what it needs: a device node that is always full, and a display.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "support/BmpBuilder.h"
#include "support/Command.h"
#include "support/Skips.h"
#include "support/TempDir.h"

namespace {

using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::Rows;
using pxtest::RunCommand;

TEST(PxDib, AFailedWriteToStandardOutputFailsTheRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "a.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0}})}));
    // A node of the always-full device, made here.
    ASSERT_EQ(::mknod((dir / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);
    const auto outcome =
        RunCommand("sh", {"-c", "exec \"$0\" info \"$1\" >\"$2\"", PXDIB_EXE, dir / "a.bmp", dir / "full"}, dir);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "pxdib: write error: No space left on device\n");
    // A picture is written straight to the descriptor, and its failure named once, by the name given.
    const auto picture =
        RunCommand("sh", {"-c", "exec \"$0\" convert \"$1\" - >\"$2\"", PXDIB_EXE, dir / "a.bmp", dir / "full"}, dir);
    EXPECT_EQ(picture.status, 1);
    EXPECT_EQ(picture.err, "pxdib: -: No space left on device\n");
}

TEST(PxDib, CopyTakesForeground) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "in.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0}})}));
    // Without a display the option is taken, and the display is what is missing.
    const auto outcome = RunCommand("env",
                                    {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", PXDIB_EXE,
                                     "copy", "--foreground", dir / "in.bmp"},
                                    dir);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "pxdib: cannot open a display: DISPLAY is not set\n");
}

// A packed DIB whose bit-field header sits on 8 bits (the masks before the colours) is pasted
// from another program, written as a BMP file, copied again and pasted again, on a virtual X
// server: each file pxdib writes loads, and the second paste gives the same file as the first.
TEST(ProgramsReadBack, BitFieldPictureThroughTheDesktopClipboard) {
    pxtest::TempDir dir;
    if (RunCommand("sh", {"-c", "command -v xvfb-run && command -v xclip && command -v xdotool"}, dir).status != 0)
        PXTEST_SKIP_FOR_WANT_OF("needs xvfb-run, xclip and xdotool");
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
