// The parallel batch with outputs only POSIX systems have: a FIFO and a device node.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "DropBatch.h"
#include "app/DropConversion.h"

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

}  // namespace
}  // namespace pixdrop
