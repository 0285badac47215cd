#include "platform/Streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/Exceptions.h"
#include "support/BmpBuilder.h"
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
        stream.ReadBuffer(out, 2);
        FAIL() << "read past the end";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
}

TEST(MemoryStream, SeekPastTheEndLeavesNothingToRead) {
    const std::uint8_t data[] = {1, 2, 3};
    TMemoryStream stream(data);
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
        TFileStream out(path, TFileStream::fmCreate);
        out.WriteBuffer("abcdef", 6);
    }
    TFileStream in(path, TFileStream::fmOpenRead);
    in.Seek(2, TSeekOrigin::soCurrent);
    char got[4] = {};
    in.ReadBuffer(got, 3);
    EXPECT_STREQ(got, "cde");
    EXPECT_THROW(in.ReadBuffer(got, 2), EReadError);
}

TEST(FileStream, SkipsForwardOnAPipe) {
    pxtest::TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pxtest::Bytes content(10001, 0);
    content.back() = 7;
    std::thread writer([&] { pxtest::WriteFileBytes(fifo, content); });
    TFileStream in(fifo, TFileStream::fmOpenRead);
    in.Seek(10000, TSeekOrigin::soCurrent);
    std::uint8_t byte = 0;
    in.ReadBuffer(&byte, 1);
    writer.join();
    EXPECT_EQ(byte, 7);
}

}  // namespace
}  // namespace px
