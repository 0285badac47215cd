#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/Command.h"
#include "support/TempDir.h"

namespace {

using Outcome = pxtest::CommandOutcome;

Outcome Pixdrop(const pxtest::TempDir& dir, const std::vector<std::string>& args) {
    return pxtest::RunCommand(PIXDROP_EXE, args, dir);
}

TEST(CommandLine, ConvertsSilently) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "a.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0x123456}})}));
    const Outcome run = Pixdrop(dir, {dir / "a.bmp", dir / "notes.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::filesystem::file_size(dir / "a.ppm"), 14u);
}

TEST(CommandLine, TheErrorThatEndsTheListNamesItsFile) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "bad.bmp", pxtest::BuildBmp({.headerSize = 108}));
    const Outcome run = Pixdrop(dir, {dir / "bad.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "pixdrop: " + (dir / "bad.bmp") + ": TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size\n");
}

// A name cannot drive the terminal that shows the message: control bytes come out escaped.
TEST(CommandLine, ControlBytesInNamesAreEscaped) {
    pxtest::TempDir dir;
    const std::string name = "\033]0;owned\007\302\233.bmp";
    pxtest::WriteFileBytes(dir / name, pxtest::BuildBmp({.headerSize = 108}));
    const Outcome pixdrop = Pixdrop(dir, {dir / name});
    EXPECT_EQ(pixdrop.err, "pixdrop: " + (dir / "\\033]0;owned\\007\\302\\233.bmp") +
                               ": TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size\n");
    const Outcome pxdib = pxtest::RunCommand(PXDIB_EXE, {"info", dir / "\033[2J.bmp"}, dir);
    const std::string shown = dir / "\\033[2J.bmp";
    EXPECT_EQ(pxdib.err, "pxdib: " + shown + ": Cannot open file \"" + shown + "\". No such file or directory\n");
}

TEST(CommandLine, FailedOutputsAreReportedAndTheRestConverted) {
    pxtest::TempDir dir;
    const auto bmp = pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0}})});
    pxtest::WriteFileBytes(dir / "a.bmp", bmp);
    pxtest::WriteFileBytes(dir / "b.bmp", bmp);
    std::filesystem::create_directory(dir / "a.ppm");
    const Outcome run = Pixdrop(dir, {dir / "a.bmp", dir / "b.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pixdrop: " + (dir / "a.ppm") + ": Is a directory\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "b.ppm"));
}

TEST(CommandLine, HelpVersionAndUsage) {
    pxtest::TempDir dir;
    const Outcome help = Pixdrop(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: pixdrop [FILE...]"), std::string::npos);
    const Outcome version = Pixdrop(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pixdrop " PIXDROP_VERSION "\n");
    const Outcome bare = Pixdrop(dir, {"--"});
    EXPECT_EQ(bare.status, 2);
    EXPECT_NE(bare.err.find("Usage:"), std::string::npos);
    EXPECT_EQ(Pixdrop(dir, {"--frobnicate"}).status, 2);
}

}  // namespace
