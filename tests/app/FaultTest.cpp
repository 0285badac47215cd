// The converter against a hostile system: full or read-only disks, and inputs that vanish, are
// pipes or are devices. Each ends in a clear error with no partial file, and an existing output
// stays as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/drop/DropConversion.h"
#include "support/BmpBuilder.h"
#include "support/Fifo.h"
#include "support/PpmBytes.h"
#include "support/PrivateMounts.h"
#include "support/TempDir.h"

namespace pixdrop {
namespace {

using pxtest::Bytes;
using pxtest::kWhitePpm;

const Bytes kOld = {'o', 'l', 'd'};

Bytes WhiteBmp() { return pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0xFFFFFF}})}); }

// 17 pages of pixels; its output needs 17 more.
Bytes BigBmp() {
    std::vector<std::vector<std::uint32_t>> rows(150, std::vector<std::uint32_t>(150, 0x336699));
    return pxtest::BuildBmp({.width = 150, .height = 150, .pixels = pxtest::Rows(24, rows)});
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

std::string Describe(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += name + " ";
    return out;
}

struct DiskFault {
    const char* name;
    const char* tmpfsOptions;  // the folder becomes a tmpfs of these options; null keeps it where it is
    bool readOnly;             // the folder is bound read-only once the inputs are there
    std::vector<OutputFailure> failures;
};

// Converts big.bmp (whose old output is there) and small.bmp in the faulty folder.
std::string ConvertOn(const DiskFault& fault, const std::string& folder) {
    if (fault.tmpfsOptions != nullptr) {
        const std::string skip = pxtest::Mount("tmpfs", folder, "tmpfs", 0, fault.tmpfsOptions);
        if (!skip.empty()) return skip;
    }
    pxtest::WriteFileBytes(folder + "/big.bmp", BigBmp());
    pxtest::WriteFileBytes(folder + "/big.ppm", kOld);
    pxtest::WriteFileBytes(folder + "/small.bmp", WhiteBmp());
    if (fault.readOnly) {
        // The kernel ignores the type (and for a remount the source); they are named all the same
        // because memory checkers flag null strings.
        std::string skip = pxtest::Mount(folder.c_str(), folder, "none", MS_BIND, nullptr);
        if (skip.empty()) skip = pxtest::Mount("none", folder, "none", MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
        if (!skip.empty()) return skip;
    }

    const DropOutcome outcome = ConvertDrop({folder + "/big.bmp", folder + "/small.bmp"});
    if (outcome.Error) return "the list ended";
    if (outcome.FailedOutputs.size() != fault.failures.size())
        return "failures: " + std::to_string(outcome.FailedOutputs.size());
    for (std::size_t i = 0; i < fault.failures.size(); ++i) {
        const OutputFailure& got = outcome.FailedOutputs[i];
        const std::string want = folder + "/" + fault.failures[i].OutputPath;
        if (got.OutputPath != want || got.Reason != fault.failures[i].Reason)
            return "reported " + got.OutputPath + ": " + got.Reason;
    }
    if (pxtest::ReadFileBytes(folder + "/big.ppm") != kOld) return "big.ppm was touched";
    std::set<std::string> expected = {"big.bmp", "big.ppm", "small.bmp"};
    if (fault.failures.size() == 1) {
        expected.insert("small.ppm");
        if (pxtest::ReadFileBytes(folder + "/small.ppm") != kWhitePpm) return "small.ppm is wrong";
    }
    if (Names(folder) != expected) return "the folder holds " + Describe(Names(folder));
    return "ok";
}

const DiskFault kDiskFaults[] = {
    {"NoSpace", "size=128k", false, {{"big.ppm", "No space left on device"}}},
    // The root folder and the three files take every inode: not even a temporary name can be made.
    {"NoInodes",
     "nr_inodes=4",
     false,
     {{"big.ppm", "No space left on device"}, {"small.ppm", "No space left on device"}}},
    {"ReadOnlyFolder", nullptr, true, {{"big.ppm", "Read-only file system"}, {"small.ppm", "Read-only file system"}}},
};

void PrintTo(const DiskFault& fault, std::ostream* out) { *out << fault.name; }

class DiskFaults : public ::testing::TestWithParam<DiskFault> {};

TEST_P(DiskFaults, EndInAClearErrorAndKeepTheOldOutput) {
    pxtest::TempDir dir;
    const std::string answer = pxtest::InPrivateMounts([&] { return ConvertOn(GetParam(), dir.Path()); });
    if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "ok");
}

INSTANTIATE_TEST_SUITE_P(Faults, DiskFaults, ::testing::ValuesIn(kDiskFaults),
                         [](const auto& test) { return std::string(test.param.name); });

struct InputFault {
    const char* name;
    // Makes x.bmp in the folder; may return a writer that serves it.
    std::function<std::unique_ptr<pxtest::FifoServer>(const std::string& bmp)> make;
    std::string message;  // of the error that ends the list; empty when the input converts
};

const InputFault kInputFaults[] = {
    {"Vanished",
     [](const std::string& bmp) {
         pxtest::WriteFileBytes(bmp, WhiteBmp());
         std::filesystem::remove(bmp);
         return nullptr;
     },
     "Cannot open file \"$\". No such file or directory"},
    {"FifoWithoutAWriter",
     [](const std::string& bmp) {
         ::mkfifo(bmp.c_str(), 0600);
         return nullptr;
     },
     "Cannot open file \"$\". No process is writing to it"},
    {"FifoWithAWriter",
     [](const std::string& bmp) {
         // A gap before the pixels makes the reader skip forward on a stream that cannot seek.
         return std::make_unique<pxtest::FifoServer>(
             bmp, pxtest::BuildBmp({.gap = 5000, .pixels = pxtest::Rows(24, {{0xFFFFFF}})}));
     },
     ""},
    {"DeviceBehindALink",
     [](const std::string& bmp) {
         std::filesystem::create_symlink("/dev/null", bmp);
         return nullptr;
     },
     "Stream read error"},
};

void PrintTo(const InputFault& fault, std::ostream* out) { *out << fault.name; }

class InputFaults : public ::testing::TestWithParam<InputFault> {};

TEST_P(InputFaults, EndInAClearErrorAndKeepTheOldOutput) {
    const InputFault& fault = GetParam();
    pxtest::TempDir dir;
    const std::string bmp = dir / "x.bmp";
    pxtest::WriteFileBytes(dir / "x.ppm", kOld);
    DropOutcome outcome;
    {
        const auto server = fault.make(bmp);
        outcome = ConvertDrop({bmp});
    }

    EXPECT_TRUE(outcome.FailedOutputs.empty());
    std::set<std::string> expected = {"x.ppm"};
    if (std::filesystem::exists(std::filesystem::symlink_status(bmp))) expected.insert("x.bmp");
    EXPECT_EQ(Names(dir.Path()), expected);
    if (fault.message.empty()) {
        EXPECT_FALSE(outcome.Error);
        EXPECT_EQ(pxtest::ReadFileBytes(dir / "x.ppm"), kWhitePpm);
        return;
    }
    ASSERT_TRUE(outcome.Error);
    EXPECT_EQ(outcome.FailedPath, bmp);
    std::string message = fault.message;
    if (const auto at = message.find('$'); at != std::string::npos) message.replace(at, 1, bmp);
    try {
        std::rethrow_exception(outcome.Error);
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "x.ppm"), kOld);
}

INSTANTIATE_TEST_SUITE_P(Faults, InputFaults, ::testing::ValuesIn(kInputFaults),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace pixdrop
