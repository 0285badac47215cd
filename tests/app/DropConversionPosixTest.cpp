// The parallel batch with outputs only POSIX systems have (a FIFO, a device node, symbolic links),
// and with the system's limits (a small disk, few open files).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DropBatch.h"
#include "app/drop/DropConversion.h"
#include "support/PrivateMounts.h"

namespace pixdrop {
namespace {

using droptest::Batch;
using droptest::Exists;
using pxtest::Bytes;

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

struct OntoAnInput {
    const char* name;
    // Makes links in the batch's folder, where input N is N.bmp and its output N.ppm.
    std::function<void(const std::filesystem::path& dir)> make;
    // The outputs refused, each with the name of the input it leads to.
    std::vector<std::pair<int, std::string>> refused;
};

void PrintTo(const OntoAnInput& c, std::ostream* out) { *out << c.name; }

const OntoAnInput kOntoInputs[] = {
    {"OutputLinksToItsInput",
     [](const auto& dir) { std::filesystem::create_symlink("3.bmp", dir / "3.ppm"); },
     {{3, "3.bmp"}}},
    // The picture lives under the output's name.
    {"InputLinksToItsOutput",
     [](const auto& dir) {
         std::filesystem::rename(dir / "4.bmp", dir / "4.ppm");
         std::filesystem::create_symlink("4.ppm", dir / "4.bmp");
     },
     {{4, "4.bmp"}}},
    {"OutputsLinkToOtherInputsLaterAndEarlier",
     [](const auto& dir) {
         std::filesystem::create_symlink(dir / "20.bmp", dir / "2.ppm");
         std::filesystem::create_symlink("../" + dir.filename().string() + "/./1.bmp", dir / "9.ppm");
     },
     {{2, "20.bmp"}, {9, "1.bmp"}}},
};

class OutputsOntoInputs : public Batch, public ::testing::WithParamInterface<OntoAnInput> {};

TEST_P(OutputsOntoInputs, AreRefusedAndTheInputsKeepTheirBytes) {
    GetParam().make(std::filesystem::path(dir_.Path()));
    std::map<int, Bytes> inputs;
    for (int i = 0; i < kFiles; ++i) inputs[i] = pxtest::ReadFileBytes(Bmp(i));
    std::vector<std::pair<std::string, std::string>> reported;
    DropOptions options;
    options.OnFailure = [&](const std::string& path, const std::string& reason) {
        reported.emplace_back(path, reason);
    };

    const DropOutcome outcome = ConvertDrop(List(), options);
    EXPECT_FALSE(outcome.Error);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [output, input] : GetParam().refused)
        expected.emplace_back(PpmPath(output), "Is the input " + (dir_ / input) + "; not overwritten");
    EXPECT_EQ(reported, expected);
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(pxtest::ReadFileBytes(Bmp(i)), inputs[i]) << i;
        const bool refused = std::any_of(GetParam().refused.begin(), GetParam().refused.end(),
                                         [&](const auto& entry) { return entry.first == i; });
        if (!refused) {
            EXPECT_EQ(pxtest::ReadFileBytes(PpmPath(i)), Expected(i)) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Batch, OutputsOntoInputs, ::testing::ValuesIn(kOntoInputs),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(Batch, AnotherHardLinkOfTheInputIsReplacedAndTheInputKept) {
    const Bytes input = pxtest::ReadFileBytes(Bmp(6));
    ASSERT_EQ(::link(Bmp(6).c_str(), PpmPath(6).c_str()), 0);
    const DropOutcome outcome = ConvertDrop(List());
    EXPECT_FALSE(outcome.Error);
    EXPECT_TRUE(outcome.FailedOutputs.empty());
    EXPECT_EQ(pxtest::ReadFileBytes(Bmp(6)), input);
    EXPECT_EQ(pxtest::ReadFileBytes(PpmPath(6)), Expected(6));
}

// Work done ahead of the turns holds room on the disk and open files that one output at a time
// would not: what fails for want of them is tried again at its turn, alone.
TEST(BatchLimits, AFullDiskFailsNoOutputThatOneAtATimeWrites) {
    constexpr int kOutputs = 10;
    // 90,000 bytes of pixels: 22 pages each; the old outputs leave room for one new one, not two.
    const std::vector<std::vector<std::uint32_t>> rows(100, std::vector<std::uint32_t>(300, 0x204080));
    const Bytes bmp = pxtest::BuildBmp({.width = 300, .height = 100, .pixels = pxtest::Rows(24, rows)});
    pxtest::TempDir inputs, outputs;
    std::vector<std::string> paths;
    for (int i = 0; i < kOutputs; ++i) {
        paths.push_back(inputs / (std::to_string(i) + ".bmp"));
        pxtest::WriteFileBytes(paths.back(), bmp);
    }
    const std::string answer = pxtest::InPrivateMounts([&]() -> std::string {
        const std::string skip = pxtest::Mount("tmpfs", outputs.Path(), "tmpfs", 0, "size=1100k");
        if (!skip.empty()) return skip;
        for (int i = 0; i < kOutputs; ++i)
            pxtest::WriteFileBytes(outputs / (std::to_string(i) + ".ppm"), Bytes(90000 + 15, 'o'));
        DropOptions options;
        options.OutputFolder = outputs.Path();
        const DropOutcome outcome = ConvertDrop(paths, options);
        std::string failed;
        for (const OutputFailure& failure : outcome.FailedOutputs)
            failed += failure.OutputPath + ": " + failure.Reason + " ";
        if (!failed.empty()) return failed;
        for (int i = 0; i < kOutputs; ++i) {
            const Bytes got = pxtest::ReadFileBytes(outputs / (std::to_string(i) + ".ppm"));
            if (got.size() != 90015 || got[20] != 0x80) return std::to_string(i) + ".ppm is not the new picture";
        }
        return "ok";
    });
    if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "ok");
}

TEST(BatchLimits, FewOpenFilesFailNoOutputThatOneAtATimeWrites) {
    constexpr int kOutputs = 100;
    pxtest::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < kOutputs; ++i) {
        paths.push_back(dir / (std::to_string(i) + ".bmp"));
        pxtest::WriteFileBytes(paths.back(), droptest::Bmp24({{0x010203u * static_cast<std::uint32_t>(i)}}));
        pxtest::WriteFileBytes(dir / (std::to_string(i) + ".ppm"), Bytes{'o', 'l', 'd'});
    }
    // A slow first turn, so that the work ahead runs far.
    const std::vector<std::vector<std::uint32_t>> big(1500, std::vector<std::uint32_t>(1500, 0x102030));
    pxtest::WriteFileBytes(paths[0],
                           pxtest::BuildBmp({.width = 1500, .height = 1500, .pixels = pxtest::Rows(24, big)}));
    // In a child of its own, whose limit cannot reach the other tests.
    const std::string answer = pxtest::InPrivateMounts([&]() -> std::string {
        const rlimit few{16, 16};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return "setrlimit failed";
        const DropOutcome outcome = ConvertDrop(paths);
        if (outcome.Error) return "the list ended: " + MessageOf(outcome.Error);
        if (!outcome.FailedOutputs.empty()) return outcome.FailedOutputs[0].Reason;
        for (int i = 1; i < kOutputs; ++i)
            if (pxtest::ReadFileBytes(dir / (std::to_string(i) + ".ppm")).size() != 14)
                return std::to_string(i) + ".ppm is not the new picture";
        return "ok";
    });
    if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "ok");
}

}  // namespace
}  // namespace pixdrop
