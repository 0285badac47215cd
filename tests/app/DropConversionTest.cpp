/*
 * Small BMP files are written to a temporary folder, put through ConvertDrop, and the resulting
 * PPM bytes and DropOutcome are compared with values worked out by hand. Two kinds of failure are
 * kept apart throughout: an unreadable input sets Error and ends the list unless KeepGoing is set,
 * while an output that cannot be written is added to FailedOutputs and the list goes on. The tests
 * move from single pixels to short lists and then to the long list of the Batch fixture. The last
 * one leaves conversion aside and checks the drop handle that carries the paths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "DropBatch.h"
#include "app/drop/DropConversion.h"
#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "support/BmpBuilder.h"
#include "support/PpmBytes.h"
#include "support/TempDir.h"

namespace pixdrop {
namespace {

using droptest::Batch;
using droptest::Bmp24;
using droptest::Exists;
using pxtest::BmpSpec;
using pxtest::Bytes;
using pxtest::Ppm;

// The header "P6\n1 1\n255\n" takes 11 bytes and the pixel 3. White reads the same in any channel
// order, so the order is left to the next test.
TEST(Ppm, OneWhitePixelIsFourteenBytes) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "w.bmp", Bmp24({{0xFFFFFF}}));
    ASSERT_FALSE(ConvertDrop({dir / "w.bmp"}).Error);
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "w.ppm"), Ppm(1, 1, {0xFF, 0xFF, 0xFF}));
}

TEST(Ppm, RowsCarryNoPaddingAndStartAtTheTop) {
    // All 18 channel bytes differ, so swapped channels, flipped rows or stray padding would each
    // change the result. Three pixels take 9 bytes, which a BMP row pads to 12, and the PPM must
    // drop those 3 bytes.
    const std::vector<std::vector<std::uint32_t>> picture = {{0x010203, 0x040506, 0x070809},
                                                             {0x0A0B0C, 0x0D0E0F, 0x101112}};
    const Bytes expected = Ppm(3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "up.bmp", Bmp24(picture));
    // The same picture stored top row first, marked by a negative height. Both files must give the
    // same PPM.
    pxtest::WriteFileBytes(dir / "down.bmp", Bmp24(picture, true));
    ASSERT_FALSE(ConvertDrop({dir / "up.bmp", dir / "down.bmp"}).Error);
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "up.ppm"), expected);
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "down.ppm"), expected);
}

TEST(Ppm, WidenedFilesWriteTheirColours) {
    pxtest::TempDir dir;
    // With 5 bits to a channel, 0x7C00 is red 31 and 0x001F is blue 31. The expected 248 is 31 *
    // 8: the value is shifted up and the low bits stay zero, so full intensity does not become
    // 255.
    pxtest::WriteFileBytes(
        dir / "a.bmp", pxtest::BuildBmp({.width = 2, .bitCount = 16, .pixels = pxtest::Rows(16, {{0x7C00, 0x001F}})}));
    // The top byte of a 32-bit pixel is dropped and the rest comes out as red, green, blue:
    // 0x00112233 gives 11 22 33.
    pxtest::WriteFileBytes(dir / "b.bmp",
                           pxtest::BuildBmp({.width = 1, .bitCount = 32, .pixels = pxtest::Rows(32, {{0x00112233}})}));
    ASSERT_FALSE(ConvertDrop({dir / "a.bmp", dir / "b.bmp"}).Error);
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "a.ppm"), Ppm(2, 1, {248, 0, 0, 0, 0, 248}));
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "b.ppm"), Ppm(1, 1, {0x11, 0x22, 0x33}));
}

TEST(DropList, OnlyBmpExtensionsAreConverted) {
    pxtest::TempDir dir;
    const Bytes bmp = Bmp24({{0x000000}});
    // Every file holds the same valid picture, so the name alone decides. Any letter case of .bmp
    // counts, but it must be the whole last extension.
    const char* names[] = {"a.bmp", "b.BMP", "c.Bmp", "d.bmp.txt", "e", "f.bmpx"};
    for (const char* name : names) pxtest::WriteFileBytes(dir / name, bmp);
    std::vector<std::string> paths;
    for (const char* name : names) paths.push_back(dir / name);
    const DropOutcome outcome = ConvertDrop(paths);
    // Paths with another extension are passed over silently, neither as an error nor as a failed
    // output.
    EXPECT_FALSE(outcome.Error);
    EXPECT_TRUE(outcome.FailedOutputs.empty());
    for (const char* made : {"a.ppm", "b.ppm", "c.ppm"}) EXPECT_TRUE(Exists(dir / made)) << made;
    // The names that swapping the last extension for .ppm would have given, for example d.bmp.ppm
    // from d.bmp.txt.
    for (const char* skipped : {"d.bmp.ppm", "e.ppm", "f.ppm"}) EXPECT_FALSE(Exists(dir / skipped)) << skipped;
}

TEST(DropList, TheFirstUnreadableFileEndsTheList) {
    pxtest::TempDir dir;
    const Bytes bmp = Bmp24({{0x000000}});
    pxtest::WriteFileBytes(dir / "1.bmp", bmp);
    // The signature is right but the file ends there, so the failure comes from reading on and not
    // from the file type.
    pxtest::WriteFileBytes(dir / "2.bmp", Bytes{'B', 'M'});
    pxtest::WriteFileBytes(dir / "3.bmp", bmp);
    // A folder with the right extension gets past the name check and fails only when it is opened.
    std::filesystem::create_directory(dir / "folder.bmp");

    struct Case {
        std::string failing;
        std::string message;
    };
    const Case cases[] = {
        {dir / "2.bmp", "Stream read error"},
        {dir / "folder.bmp", "Cannot open file \"" + (dir / "folder.bmp") + "\". Is a directory"},
    };
    for (const Case& c : cases) {
        // Both cases share the folder, so a 1.ppm left by the first would satisfy the check in the
        // second even if nothing had been written. Removing a file that does not exist is not an
        // error.
        std::filesystem::remove(dir / "1.ppm");
        std::filesystem::remove(dir / "3.ppm");
        const DropOutcome outcome = ConvertDrop({dir / "1.bmp", c.failing, dir / "3.bmp"});
        ASSERT_TRUE(outcome.Error) << c.failing;
        EXPECT_EQ(outcome.FailedPath, c.failing);
        try {
            std::rethrow_exception(outcome.Error);
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // What came before the failing file stays on disk, and what comes after it must not
        // appear.
        EXPECT_TRUE(Exists(dir / "1.ppm"));
        EXPECT_FALSE(Exists(dir / "3.ppm"));
    }
}

TEST(DropList, AnOutputThatCannotBeWrittenIsReportedAndTheListGoesOn) {
    pxtest::TempDir dir;
    const Bytes bmp = Bmp24({{0x000000}});
    pxtest::WriteFileBytes(dir / "a.bmp", bmp);
    pxtest::WriteFileBytes(dir / "b.bmp", bmp);
    // A folder under the output's name cannot be replaced by a file, which makes this one output
    // fail while its input is fine.
    std::filesystem::create_directory(dir / "a.ppm");
    // A file left from before the drop is no obstacle: it is replaced with the new picture.
    pxtest::WriteFileBytes(dir / "b.ppm", Bytes{'o', 'l', 'd'});

    const DropOutcome outcome = ConvertDrop({dir / "a.bmp", dir / "b.bmp"});
    EXPECT_FALSE(outcome.Error);
    ASSERT_EQ(outcome.FailedOutputs.size(), 1u);
    EXPECT_EQ(outcome.FailedOutputs[0].OutputPath, dir / "a.ppm");
    EXPECT_EQ(outcome.FailedOutputs[0].Reason, "Is a directory");
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "b.ppm"), Ppm(1, 1, {0, 0, 0}));
    // Nothing but what the test made and the one output.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 4);
}

// Names that differ only in case, and a link to the first output, all lead to one PPM. Where names
// ignore case a.BMP is a.bmp, written last; MinGW's C++ runtime makes no links.
TEST(DropList, AnOutputWrittenEarlierInTheDropIsNotReplaced) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "a.BMP", Bmp24({{0xFFFFFF}}));
    // Written after a.BMP on purpose: where both names are one file, the black picture is the one
    // that remains, so a.ppm is expected black on either kind of file system.
    pxtest::WriteFileBytes(dir / "a.bmp", Bmp24({{0x000000}}));
    pxtest::WriteFileBytes(dir / "b.bmp", Bmp24({{0xFFFFFF}}));
    std::error_code noLinks;
    // The error_code overload reports failure without throwing. If no link could be made, b.ppm is
    // an ordinary output and succeeds, which leaves one refusal instead of two.
    std::filesystem::create_symlink("a.ppm", dir / "b.ppm", noLinks);

    const DropOutcome outcome = ConvertDrop({dir / "a.bmp", dir / "a.BMP", dir / "b.bmp"});
    EXPECT_FALSE(outcome.Error);
    ASSERT_EQ(outcome.FailedOutputs.size(), noLinks ? 1u : 2u);
    for (const OutputFailure& failure : outcome.FailedOutputs)
        EXPECT_EQ(failure.Reason, "Already written from " + (dir / "a.bmp") + "; not overwritten");
    EXPECT_EQ(outcome.FailedOutputs.back().OutputPath, dir / (noLinks ? "a.ppm" : "b.ppm"));
    // Still the black pixel of a.bmp: neither a.BMP nor the write through the link b.ppm replaced
    // it with white.
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "a.ppm"), Ppm(1, 1, {0, 0, 0}));
}

// The list stops at its first unreadable file, and with KeepGoing goes on past it; either way
// what lands is what converting one file after the other leaves.
TEST_F(Batch, ErrorsFailedAndRepeatedOutputsAsOneFileAfterTheOther) {
    pxtest::WriteFileBytes(Bmp(11), Bytes{'B', 'M', 0});
    std::filesystem::create_directory(PpmPath(5));
    std::vector<std::string> paths = List();
    // The second 2.bmp goes in behind the broken 11.bmp, so the run that stops there must not
    // report it and only the KeepGoing run does.
    paths.insert(paths.begin() + 15, Bmp(2));
    std::vector<std::pair<std::string, std::string>> reported;
    DropOptions options;
    // Called for both kinds of failure: path is the output for one that cannot be written, and the
    // input for one that cannot be read.
    options.OnFailure = [&](const std::string& path, const std::string& reason) {
        reported.emplace_back(path, reason);
    };

    const DropOutcome stopped = ConvertDrop(paths, options);
    EXPECT_EQ(stopped.FailedPath, Bmp(11));
    const std::vector<std::pair<std::string, std::string>> before = {{PpmPath(5), "Is a directory"},
                                                                     {Bmp(11), "Stream read error"}};
    EXPECT_EQ(reported, before);
    for (int i = 0; i < kFiles; ++i)
        if (i != 5) {
            EXPECT_EQ(Exists(PpmPath(i)), i < 11) << i;
        }
    // The 24 inputs and the names 0.ppm to 10.ppm, where 5.ppm is the folder made above: 35 in
    // all, with no temporary file left over.
    EXPECT_EQ(Entries(), kFiles + 11u);

    // The second run uses the same folder, where outputs of the first still lie. They are replaced
    // without complaint, since the refusal covers only outputs written in the same drop.
    options.KeepGoing = true;
    reported.clear();
    const DropOutcome all = ConvertDrop(paths, options);
    // Counts unreadable inputs only; the two outputs that fail in this run are not part of it.
    EXPECT_EQ(all.FailedInputs, 1u);
    const std::vector<std::pair<std::string, std::string>> everyFailure = {
        {PpmPath(5), "Is a directory"},
        {Bmp(11), "Stream read error"},
        {PpmPath(2), "Already written from " + Bmp(2) + "; not overwritten"},
    };
    EXPECT_EQ(reported, everyFailure);
    for (int i = 0; i < kFiles; ++i)
        if (i != 5 && i != 11) {
            EXPECT_EQ(pxtest::ReadFileBytes(PpmPath(i)), Expected(i)) << i;
        }
    // 24 inputs and 24 outputs less 11.ppm, which has no picture to come from: 47.
    EXPECT_EQ(Entries(), 2u * kFiles - 1);
}

TEST(DropHandle, PathsArriveWholeAndInOrder) {
    const std::string longPath = "/pics/" + std::string(300, 'x') + ".bmp";  // longer than 254 bytes
    const std::vector<std::string> paths = {"/pics/a.bmp", longPath, "/写真/日本 語.BMP"};
    // Compared with the count found at the start rather than with zero, so handles opened
    // elsewhere in the process do not matter.
    const std::size_t before = px::OpenDropCount();
    const px::HDROP drop = px::CreateDropHandle(paths);
    // Reading the paths leaves the handle open, as the queries below still depend on it.
    EXPECT_EQ(DropPaths(drop), paths);

    // Room for four characters and the terminator: the path is cut to fit, and the result is the
    // number of characters copied, not the full length.
    char cut[5];
    EXPECT_EQ(px::DragQueryFile(drop, 0, cut, sizeof cut), 4u);
    EXPECT_STREQ(cut, "/pic");
    // A null buffer asks for the length alone, without the terminator: 6 + 300 + 4 = 310.
    EXPECT_EQ(px::DragQueryFile(drop, 1, nullptr, 0), longPath.size());
    // Indexes run from 0 to 2 here, so 3 is the first one out of range and gives 0.
    EXPECT_EQ(px::DragQueryFile(drop, 3, nullptr, 0), 0u);

    px::DragFinish(drop);
    EXPECT_EQ(px::OpenDropCount(), before);
    // A query on a finished handle must answer 0 instead of the old count of three.
    EXPECT_EQ(px::DragQueryFile(drop, px::kDragQueryCount, nullptr, 0), 0u);
}

}  // namespace
}  // namespace pixdrop
