/*
 * Reads and seeks through a memory stream and a file stream, checking the bytes delivered, the
 * position reported and the exceptions raised. ReadBuffer gives the full count or raises
 * EReadError, while Read returns how much it got. File contents are written first and the writer
 * is finished before the stream opens; the pipe test is served by a FifoServer instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/OutputFile.h"
#include "pixdrop/platform/Streams.h"
#include "support/BmpBuilder.h"
#include "support/Fifo.h"
#include "support/TempDir.h"

namespace px {
namespace {

TEST(MemoryStream, ReadBufferNeedsEveryByte) {
    const std::uint8_t data[] = {1, 2, 3};
    TMemoryStream stream(data);
    std::uint8_t out[4] = {};
    stream.ReadBuffer(out, 2);
    EXPECT_EQ(out[1], 2);
    try {
        // Two of the three bytes are gone, so asking for two more finds only one and raises.
        stream.ReadBuffer(out, 2);
        FAIL() << "read past the end";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
}

TEST(MemoryStream, SeekPastTheEndLeavesNothingToRead) {
    const std::uint8_t data[] = {1, 2, 3};
    TMemoryStream stream(data);
    // The position may go beyond the data: 0 + 10 is reported as 10, and the size stays 3.
    EXPECT_EQ(stream.Seek(10, TSeekOrigin::soCurrent), 10);
    std::uint8_t byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), 0u);
    EXPECT_EQ(stream.GetSize(), 3);
}

TEST(FileStream, OpenErrorsNameTheFileAndTheReason) {
    pxtest::TempDir dir;
    struct Case {
        std::string path;
        std::string reason;
    };
    ::mkdir((dir / "x.bmp").c_str(), 0755);
    // The second path is a folder with a bitmap's name, so the refusal must come from what it is
    // and not from how it is spelled.
    const Case cases[] = {
        {dir / "missing.bmp", "No such file or directory"},
        {dir / "x.bmp", "Is a directory"},
    };
    for (const Case& c : cases) {
        try {
            TFileStream stream(c.path, TFileStream::fmOpenRead);
            FAIL() << c.path;
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), "Cannot open file \"" + c.path + "\". " + c.reason);
        }
    }
}

TEST(FileStream, WritesAndReadsBack) {
    pxtest::TempDir dir;
    const std::string path = dir / "f";
    {
        TOutputFileStream out(path);
        out.WriteBuffer("abcdef", 6);
        out.Commit();
    }
    TFileStream in(path, TFileStream::fmOpenRead);
    // Skipping two of "abcdef" makes the next three "cde". Only "f" is left then, so the last read
    // of two raises. The fourth byte of got stays zero and ends the string.
    in.Seek(2, TSeekOrigin::soCurrent);
    char got[4] = {};
    in.ReadBuffer(got, 3);
    EXPECT_STREQ(got, "cde");
    EXPECT_THROW(in.ReadBuffer(got, 2), EReadError);
}

// Small reads are served from a larger read ahead; every mix of reads and seeks must still see
// the bytes where the position says they are.
TEST(FileStream, ReadsAndSeeksAgreeWithThePosition) {
    pxtest::TempDir dir;
    const std::string path = dir / "f";
    pxtest::Bytes content(200000);
    // i * 7 alone repeats after 256 bytes. The i / 251 term shifts it, so byte 0 is 0 and byte 256
    // is 1, and data taken from the wrong block is noticed.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    pxtest::WriteFileBytes(path, content);

    struct Step {
        std::int64_t offset;
        TSeekOrigin origin;
        std::size_t read;  // bytes read after the seek
    };
    // The reads start at 0, 14, 154, 70157, 70132, 10, 199995 and 65536: near and far jumps
    // forward, a short step back, and the exact end of the file.
    const std::vector<Step> steps = {
        {0, TSeekOrigin::soCurrent, 14},    {0, TSeekOrigin::soCurrent, 40},          {100, TSeekOrigin::soCurrent, 3},
        {70000, TSeekOrigin::soCurrent, 5}, {-30, TSeekOrigin::soCurrent, 100000},    {10, TSeekOrigin::soBeginning, 2},
        {-5, TSeekOrigin::soEnd, 5},        {65536, TSeekOrigin::soBeginning, 65536},
    };
    TFileStream in(path, TFileStream::fmOpenRead);
    std::int64_t expected = 0;
    for (const Step& step : steps) {
        expected = step.origin == TSeekOrigin::soBeginning ? step.offset
                   : step.origin == TSeekOrigin::soEnd     ? static_cast<std::int64_t>(content.size()) + step.offset
                                                           : expected + step.offset;
        // Later relative steps build on this position, so a mismatch ends the test.
        ASSERT_EQ(in.Seek(step.offset, step.origin), expected);
        pxtest::Bytes got(step.read);
        in.ReadBuffer(got.data(), got.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + expected)) << "at " << expected;
        expected += static_cast<std::int64_t>(step.read);
        EXPECT_EQ(in.GetPosition(), expected);
    }
    EXPECT_EQ(in.GetSize(), static_cast<std::int64_t>(content.size()));
}

TEST(FileStream, SkipsForwardOnAPipe) {
    pxtest::TempDir dir;
    const std::string fifo = dir / "fifo";
    pxtest::Bytes content(100001, 0);
    content.back() = 7;
    // Opening a FIFO for reading waits for a writer, so the server has to exist before the stream.
    const pxtest::FifoServer writer(fifo, content);
    TFileStream in(fifo, TFileStream::fmOpenRead);
    // A pipe cannot jump, so the 100000 zeros have to be consumed to reach the 7 at index 100000.
    in.Seek(100000, TSeekOrigin::soCurrent);
    std::uint8_t byte = 0;
    in.ReadBuffer(&byte, 1);
    EXPECT_EQ(byte, 7);
}

}  // namespace
}  // namespace px
