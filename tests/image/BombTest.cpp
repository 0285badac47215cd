// Small files that declare huge pictures. Each refusal runs in a child process whose peak resident
// memory is measured: a refusal must come before the declared picture is made, not after.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/RgbRows.h"
#include "support/BmpBuilder.h"
#include "support/ImageChecks.h"

namespace {

using pxtest::Bytes;

// The child may grow this much past what it starts with: the file, the codes in the store and the
// sanitizers' bookkeeping come to about 5 MB. Made before the refusal, the smallest picture below
// commits at least one 4 KiB page for each of its 20,000 rows, and all of its 400 MB where huge
// pages are in use (the largest, 2 GB).
constexpr long kAllowedGrowthKiB = 32 * 1024;

// One pixel at the start of every row, each row ended, then badTail and the end of the bitmap:
// every row of the decoded picture is written to, for 4 bytes of file each.
Bytes OnePixelPerRow(std::int32_t rows, const Bytes& badTail = {}) {
    Bytes codes;
    codes.reserve(4 * static_cast<std::size_t>(rows) + badTail.size() + 2);
    for (std::int32_t y = 0; y < rows; ++y) codes.insert(codes.end(), {1, 0x11, 0, 0});
    codes.insert(codes.end(), badTail.begin(), badTail.end());
    codes.insert(codes.end(), {0, 1});
    return codes;
}

Bytes RleFile(std::uint16_t bitCount, std::int32_t width, std::int32_t height, const Bytes& badTail = {}) {
    return pxtest::BuildBmp({.width = width,
                             .height = height,
                             .bitCount = bitCount,
                             .compression = bitCount == 8 ? px::BI_RLE8 : px::BI_RLE4,
                             .clrUsed = 2,
                             .colors = {0x000000, 0xFFFFFF},
                             .pixels = OnePixelPerRow(height, badTail)});
}

struct ChildOutcome {
    std::string message;  // what the work raised
    long growthKiB;       // peak resident memory past what the child started with
};

long PeakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs work in a forked child, which tells what it started with and what the work raised; its peak
// comes from wait4. The start is measured in the child: its resident count begins below this
// process's, as pages of mapped files count only once the child touches them.
ChildOutcome RunInChild(const std::function<void()>& work) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {"pipe failed", 0};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string report = std::to_string(PeakResidentKiB()) + "\n";
        try {
            work();
            report += "nothing raised";
        } catch (const std::exception& e) {
            report += e.what();
        }
        const ssize_t written = ::write(pipeEnds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string report;
    char chunk[256];
    for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        report.append(chunk, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return {"fork failed", 0};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"the child did not report: " + report, 0};
    const std::size_t newline = report.find('\n');
    return {report.substr(newline + 1), usage.ru_maxrss - std::stol(report.substr(0, newline))};
}

void ReadAsRgbRows(const Bytes& file) {
    px::TPxDIB image;
    pxtest::Load(image, file);
    const px::TPxRgbRows rows(image);
}

void ChangeFormat(const Bytes& file, px::TPxPixelFormat format) {
    px::TPxDIB image;
    pxtest::Load(image, file);
    image.SetPixelFormat(format);
}

TEST(Bomb, SmallFilesDeclaringHugePicturesAreRefusedBeforeTheyAreMade) {
    const Bytes rle8Bomb = RleFile(8, 46000, 46000);  // 2.1 GB at 8 bits, 6.3 GB at 24
    const Bytes rle4Bomb = RleFile(4, 46000, 46000);  // 1.1 GB at 4 bits, 6.3 GB at 24
    const Bytes rle4Wide = RleFile(4, 50000, 46000);  // 1.2 GB at 4 bits, 2.3 GB at 8
    // One end of line more than there are rows: the codes are bad only at their end.
    const Bytes badRle8Large = RleFile(8, 40000, 40000, {0, 0, 0, 0});  // 1.6 GB at 8 bits, 4.8 GB at 24
    const Bytes badRle8 = RleFile(8, 20000, 20000, {0, 0, 0, 0});       // 400 MB at 8 bits, 1.2 GB at 24
    const std::string badCodes = "Convert8BitRLETo8BitRGB: Bad RLE Data 1";
    const struct {
        const char* name;
        std::function<void()> work;
        std::string message;
    } cases[] = {
        {"RLE8, read as RGB rows", [&] { ReadAsRgbRows(rle8Bomb); }, "Convert8BitRGBToTrueColor: Image is Too Large"},
        {"RLE8, to 24 bits", [&] { ChangeFormat(rle8Bomb, px::pxPf24Bit); },
         "Convert8BitRGBToTrueColor: Image is Too Large"},
        {"RLE4, read as RGB rows", [&] { ReadAsRgbRows(rle4Bomb); }, "Convert4BitRGBToTrueColor: Image is Too Large"},
        {"RLE4, to 8 bits", [&] { ChangeFormat(rle4Wide, px::pxPf8Bit); },
         "Convert4BitRGBTo8BitRGB: Image is Too Large"},
        {"bad RLE8 too large for 24 bits, read as RGB rows", [&] { ReadAsRgbRows(badRle8Large); }, badCodes},
        {"bad RLE8, read as RGB rows", [&] { ReadAsRgbRows(badRle8); }, badCodes},
        {"bad RLE8, decoded", [&] { ChangeFormat(badRle8Large, px::pxPf8Bit); }, badCodes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildOutcome outcome = RunInChild(c.work);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_LT(outcome.growthKiB, kAllowedGrowthKiB);
    }
}

}  // namespace
