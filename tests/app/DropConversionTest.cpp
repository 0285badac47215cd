#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/DropConversion.h"
#include "pixdrop/image/Diagnostics.h"
#include "pixdrop/image/PxDIB.h"
#include "support/BmpBuilder.h"
#include "support/PpmBytes.h"
#include "support/TempDir.h"

namespace pixdrop {
namespace {

using pxtest::BmpSpec;
using pxtest::Bytes;
using pxtest::Ppm;

// A 24-bit picture of the given rows, top row first.
Bytes Bmp24(const std::vector<std::vector<std::uint32_t>>& topDownRows, bool storedTopDown = false) {
    auto rows = topDownRows;
    if (!storedTopDown) std::reverse(rows.begin(), rows.end());
    const auto height = static_cast<std::int32_t>(rows.size());
    return pxtest::BuildBmp({.width = static_cast<std::int32_t>(rows[0].size()),
                             .height = storedTopDown ? -height : height,
                             .pixels = pxtest::Rows(24, rows)});
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

TEST(Ppm, OneWhitePixelIsFourteenBytes) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "w.bmp", Bmp24({{0xFFFFFF}}));
    ASSERT_FALSE(ConvertDrop({dir / "w.bmp"}).Error);
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "w.ppm"), Ppm(1, 1, {0xFF, 0xFF, 0xFF}));
}

TEST(Ppm, RowsCarryNoPaddingAndStartAtTheTop) {
    const std::vector<std::vector<std::uint32_t>> picture = {{0x010203, 0x040506, 0x070809},
                                                             {0x0A0B0C, 0x0D0E0F, 0x101112}};
    const Bytes expected = Ppm(3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "up.bmp", Bmp24(picture));
    pxtest::WriteFileBytes(dir / "down.bmp", Bmp24(picture, true));
    ASSERT_FALSE(ConvertDrop({dir / "up.bmp", dir / "down.bmp"}).Error);
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "up.ppm"), expected);
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "down.ppm"), expected);
}

TEST(Ppm, WidenedFilesWriteTheirColours) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(
        dir / "a.bmp", pxtest::BuildBmp({.width = 2, .bitCount = 16, .pixels = pxtest::Rows(16, {{0x7C00, 0x001F}})}));
    pxtest::WriteFileBytes(dir / "b.bmp",
                           pxtest::BuildBmp({.width = 1, .bitCount = 32, .pixels = pxtest::Rows(32, {{0x00112233}})}));
    ASSERT_FALSE(ConvertDrop({dir / "a.bmp", dir / "b.bmp"}).Error);
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "a.ppm"), Ppm(2, 1, {248, 0, 0, 0, 0, 248}));
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "b.ppm"), Ppm(1, 1, {0x11, 0x22, 0x33}));
}

TEST(DropList, OnlyBmpExtensionsAreConverted) {
    pxtest::TempDir dir;
    const Bytes bmp = Bmp24({{0x000000}});
    const char* names[] = {"a.bmp", "b.BMP", "c.Bmp", "d.bmp.txt", "e", "f.bmpx"};
    for (const char* name : names) pxtest::WriteFileBytes(dir / name, bmp);
    std::vector<std::string> paths;
    for (const char* name : names) paths.push_back(dir / name);
    const DropOutcome outcome = ConvertDrop(paths);
    EXPECT_FALSE(outcome.Error);
    EXPECT_TRUE(outcome.FailedOutputs.empty());
    for (const char* made : {"a.ppm", "b.ppm", "c.ppm"}) EXPECT_TRUE(Exists(dir / made)) << made;
    for (const char* skipped : {"d.bmp.ppm", "e.ppm", "f.ppm"}) EXPECT_FALSE(Exists(dir / skipped)) << skipped;
}

TEST(DropList, TheFirstUnreadableFileEndsTheList) {
    pxtest::TempDir dir;
    const Bytes bmp = Bmp24({{0x000000}});
    pxtest::WriteFileBytes(dir / "1.bmp", bmp);
    pxtest::WriteFileBytes(dir / "2.bmp", Bytes{'B', 'M'});
    pxtest::WriteFileBytes(dir / "3.bmp", bmp);
    ::mkdir((dir / "folder.bmp").c_str(), 0755);

    struct Case {
        std::string failing;
        std::string message;
    };
    const Case cases[] = {
        {dir / "2.bmp", "Stream read error"},
        {dir / "folder.bmp", "Cannot open file \"" + (dir / "folder.bmp") + "\". Is a directory"},
    };
    for (const Case& c : cases) {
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
        EXPECT_TRUE(Exists(dir / "1.ppm"));
        EXPECT_FALSE(Exists(dir / "3.ppm"));
    }
}

TEST(DropList, AnOutputThatCannotBeWrittenIsReportedAndTheListGoesOn) {
    pxtest::TempDir dir;
    const Bytes bmp = Bmp24({{0x000000}});
    pxtest::WriteFileBytes(dir / "a.bmp", bmp);
    pxtest::WriteFileBytes(dir / "b.bmp", bmp);
    ::mkdir((dir / "a.ppm").c_str(), 0755);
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

// Names that differ only in case, and a link to the first output, all lead to one PPM.
TEST(DropList, AnOutputWrittenEarlierInTheDropIsNotReplaced) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "a.bmp", Bmp24({{0x000000}}));
    pxtest::WriteFileBytes(dir / "a.BMP", Bmp24({{0xFFFFFF}}));
    pxtest::WriteFileBytes(dir / "b.bmp", Bmp24({{0xFFFFFF}}));
    std::filesystem::create_symlink("a.ppm", dir / "b.ppm");

    const DropOutcome outcome = ConvertDrop({dir / "a.bmp", dir / "a.BMP", dir / "b.bmp"});
    EXPECT_FALSE(outcome.Error);
    ASSERT_EQ(outcome.FailedOutputs.size(), 2u);
    for (const OutputFailure& failure : outcome.FailedOutputs)
        EXPECT_EQ(failure.Reason, "Already written from " + (dir / "a.bmp") + "; not overwritten");
    EXPECT_EQ(outcome.FailedOutputs[1].OutputPath, dir / "b.ppm");
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "a.ppm"), Ppm(1, 1, {0, 0, 0}));
}

// A long list is converted on threads that work ahead of the list's turn; what lands must be what
// converting one file after the other leaves, to the byte, with the failures in the list's order.
class Batch : public ::testing::Test {
protected:
    static constexpr int kFiles = 24;

    void SetUp() override {
        for (int i = 0; i < kFiles; ++i) pxtest::WriteFileBytes(Bmp(i), Bmp24({{Colour(i), 0}, {0, Colour(i)}}));
    }

    static std::uint32_t Colour(int i) { return 0x010203u * static_cast<std::uint32_t>(i + 1); }
    std::string Bmp(int i) const { return dir_ / (std::to_string(i) + ".bmp"); }
    std::string PpmPath(int i) const { return dir_ / (std::to_string(i) + ".ppm"); }
    Bytes Expected(int i) const {
        const auto c = Colour(i);
        const auto r = static_cast<std::uint8_t>(c >> 16), g = static_cast<std::uint8_t>(c >> 8),
                   b = static_cast<std::uint8_t>(c);
        return Ppm(2, 2, {r, g, b, 0, 0, 0, 0, 0, 0, r, g, b});
    }
    std::vector<std::string> List() const {
        std::vector<std::string> paths;
        for (int i = 0; i < kFiles; ++i) paths.push_back(Bmp(i));
        return paths;
    }
    // Every name in the folder: no temporary file may be left behind.
    std::size_t Entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}));
    }

    pxtest::TempDir dir_;
};

TEST_F(Batch, AnErrorInTheMiddleEndsTheListAndNothingMadeAheadOfItLands) {
    pxtest::WriteFileBytes(Bmp(11), Bytes{'B', 'M', 0});
    // A FIFO takes its bytes as they come, so it is written only at its turn: here, never.
    ASSERT_EQ(::mkfifo(PpmPath(15).c_str(), 0644), 0);
    const int reader = ::open(PpmPath(15).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::vector<std::string> reported;
    DropOptions options;
    options.OnFailure = [&](const std::string& path, const std::string&) { reported.push_back(path); };

    const DropOutcome outcome = ConvertDrop(List(), options);
    EXPECT_EQ(outcome.FailedPath, Bmp(11));
    EXPECT_EQ(reported, std::vector<std::string>{Bmp(11)});
    for (int i = 0; i < 11; ++i) EXPECT_EQ(pxtest::ReadFileBytes(PpmPath(i)), Expected(i)) << i;
    for (int i = 11; i < kFiles; ++i) EXPECT_EQ(Exists(PpmPath(i)), i == 15) << i;
    std::uint8_t fromFifo[64];
    EXPECT_LE(::read(reader, fromFifo, sizeof fromFifo), 0);
    EXPECT_EQ(Entries(), kFiles + 12u);

    options.KeepGoing = true;
    reported.clear();
    const DropOutcome all = ConvertDrop(List(), options);
    EXPECT_EQ(all.FailedInputs, 1u);
    EXPECT_EQ(reported, std::vector<std::string>{Bmp(11)});
    for (int i = 0; i < kFiles; ++i)
        if (i != 11 && i != 15) {
            EXPECT_EQ(pxtest::ReadFileBytes(PpmPath(i)), Expected(i)) << i;
        }
    const auto got = ::read(reader, fromFifo, sizeof fromFifo);
    EXPECT_EQ(Bytes(fromFifo, fromFifo + std::max<decltype(got)>(got, 0)), Expected(15));
    ::close(reader);
    EXPECT_EQ(Entries(), 2u * kFiles - 1);
}

TEST_F(Batch, OutputFailuresAndRepeatedOutputsAreReportedInTheListsOrder) {
    ::mkdir(PpmPath(5).c_str(), 0755);
    // A device takes its bytes at its turn, as it comes; it is never replaced.
    const bool device = ::mknod(PpmPath(8).c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    std::vector<std::string> paths = List();
    paths.insert(paths.begin() + 15, Bmp(2));  // 2.ppm again, long after the first
    std::vector<std::pair<std::string, std::string>> reported;
    DropOptions options;
    options.OnFailure = [&](const std::string& path, const std::string& reason) {
        reported.emplace_back(path, reason);
    };

    const DropOutcome outcome = ConvertDrop(paths, options);
    EXPECT_FALSE(outcome.Error);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {PpmPath(5), "Is a directory"},
        {PpmPath(2), "Already written from " + Bmp(2) + "; not overwritten"},
    };
    EXPECT_EQ(reported, expected);
    for (int i = 0; i < kFiles; ++i)
        if (i != 5 && i != 8) {
            EXPECT_EQ(pxtest::ReadFileBytes(PpmPath(i)), Expected(i)) << i;
        }
    if (device) {
        struct stat info {};
        ASSERT_EQ(::lstat(PpmPath(8).c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
    EXPECT_EQ(Entries(), 2u * kFiles);
}

TEST(DropHandle, PathsArriveWholeAndInOrder) {
    const std::string longPath = "/pics/" + std::string(300, 'x') + ".bmp";  // longer than 254 bytes
    const std::vector<std::string> paths = {"/pics/a.bmp", longPath, "/写真/日本 語.BMP"};
    const std::size_t before = px::OpenDropCount();
    const px::HDROP drop = px::CreateDropHandle(paths);
    EXPECT_EQ(DropPaths(drop), paths);

    char cut[5];
    EXPECT_EQ(px::DragQueryFile(drop, 0, cut, sizeof cut), 4u);
    EXPECT_STREQ(cut, "/pic");
    EXPECT_EQ(px::DragQueryFile(drop, 1, nullptr, 0), longPath.size());
    EXPECT_EQ(px::DragQueryFile(drop, 3, nullptr, 0), 0u);

    px::DragFinish(drop);
    EXPECT_EQ(px::OpenDropCount(), before);
    EXPECT_EQ(px::DragQueryFile(drop, px::kDragQueryCount, nullptr, 0), 0u);
}

}  // namespace
}  // namespace pixdrop
