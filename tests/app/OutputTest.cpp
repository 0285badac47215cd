// What a conversion may do to what stands at its output path: the file asked for is written, and
// nothing else is damaged (links, devices, FIFOs, other users' files, other hard links).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/Command.h"
#include "support/PpmBytes.h"
#include "support/TempDir.h"

namespace {

using pxtest::Bytes;
using pxtest::kWhitePpm;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

const Bytes kOld = {'o', 'l', 'd'};

struct stat Lstat(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// "" when the file holds these bytes and has this mode, else what is wrong.
std::string Holds(const std::string& path, const Bytes& bytes, mode_t mode) {
    const struct stat info = Lstat(path);
    if (!S_ISREG(info.st_mode)) return path + " is no regular file";
    if (pxtest::ReadFileBytes(path) != bytes) return path + " holds other bytes";
    if ((info.st_mode & 07777) != mode) return path + " has mode " + std::to_string(info.st_mode & 07777);
    return "";
}

std::string IsLinkTo(const std::string& path, const std::string& target) {
    std::error_code error;
    return fs::read_symlink(path, error) == target ? "" : path + " is no longer a link to " + target;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What a shell command prints on both streams.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char chunk[256];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

// "" when the file's access list reads so (getfacl's entries, one a line), else what it is.
std::string HasAccessList(const std::string& path, const std::string& entries) {
    const std::string got = Shell("getfacl --omit-header --numeric --absolute-names " + Quoted(path));
    return got == entries + "\n" ? "" : path + " has the access list\n" + got;
}

std::string HasAttribute(const std::string& path, const char* name, const std::string& value) {
    char got[64];
    const ssize_t size = ::lgetxattr(path.c_str(), name, got, sizeof got);
    if (size < 0) return path + " has no " + name;
    return std::string(got, static_cast<std::size_t>(size)) == value ? "" : path + " has another " + name;
}

struct OutputTarget {
    const char* name;
    bool asNobody;  // run as an unprivileged user
    // Puts what stands at DIR/a.ppm.
    std::function<void(const std::string& dir)> make;
    int status;
    std::string reason;  // of the output failure, when status is 1
    // "" when DIR holds what it should.
    std::function<std::string(const std::string& dir)> check;
    bool attributes = false;  // needs access lists and extended attributes
};

void WriteOld(const std::string& path, mode_t mode, uid_t owner = 0) {
    pxtest::WriteFileBytes(path, kOld);
    ::chown(path.c_str(), owner, owner);
    ::chmod(path.c_str(), mode);
}

const OutputTarget kTargets[] = {
    {"NewFile", false, [](const std::string&) {}, 0, "",
     [](const std::string& d) { return Holds(d + "/a.ppm", kWhitePpm, 0644); }},
    {"RegularFile", false, [](const std::string& d) { WriteOld(d + "/a.ppm", 0640); }, 0, "",
     [](const std::string& d) { return Holds(d + "/a.ppm", kWhitePpm, 0640); }},
    {"LinkToAFile", false,
     [](const std::string& d) {
         WriteOld(d + "/t.ppm", 0644);
         fs::create_symlink("t.ppm", d + "/a.ppm");
     },
     0, "",
     [](const std::string& d) { return IsLinkTo(d + "/a.ppm", "t.ppm") + Holds(d + "/t.ppm", kWhitePpm, 0644); }},
    // Each link is read relative to its own folder.
    {"ChainOfLinks", false,
     [](const std::string& d) {
         fs::create_directory(d + "/sub");
         WriteOld(d + "/sub/t.ppm", 0600);
         fs::create_symlink("t.ppm", d + "/sub/link");
         fs::create_symlink("sub/link", d + "/a.ppm");
     },
     0, "",
     [](const std::string& d) {
         return IsLinkTo(d + "/a.ppm", "sub/link") + IsLinkTo(d + "/sub/link", "t.ppm") +
                Holds(d + "/sub/t.ppm", kWhitePpm, 0600);
     }},
    {"LinkToNothing", false, [](const std::string& d) { fs::create_symlink("gone.ppm", d + "/a.ppm"); }, 1,
     "Not writing through a dangling symbolic link",
     [](const std::string& d) {
         return IsLinkTo(d + "/a.ppm", "gone.ppm") + (fs::exists(d + "/gone.ppm") ? "gone.ppm was made" : "");
     }},
    {"SetUidFileBehindALink", false,
     [](const std::string& d) {
         WriteOld(d + "/t.ppm", 06755);
         fs::create_symlink("t.ppm", d + "/a.ppm");
     },
     0, "", [](const std::string& d) { return Holds(d + "/t.ppm", kWhitePpm, 0755); }},
    // Hard links are split: the other name keeps the old contents.
    {"HardLink", false,
     [](const std::string& d) {
         WriteOld(d + "/a.ppm", 0644);
         fs::create_hard_link(d + "/a.ppm", d + "/other.ppm");
     },
     0, "",
     [](const std::string& d) { return Holds(d + "/a.ppm", kWhitePpm, 0644) + Holds(d + "/other.ppm", kOld, 0644); }},
    // A node of the null device, made here.
    {"DeviceNode", false,
     [](const std::string& d) { ::mknod((d + "/a.ppm").c_str(), S_IFCHR | 0666, ::makedev(1, 3)); }, 0, "",
     [](const std::string& d) {
         const struct stat info = Lstat(d + "/a.ppm");
         return S_ISCHR(info.st_mode) && info.st_rdev == ::makedev(1, 3) ? "" : "the node was replaced";
     }},
    {"FifoWithoutAReader", false, [](const std::string& d) { ::mkfifo((d + "/a.ppm").c_str(), 0644); }, 1,
     "No process is reading from it",
     [](const std::string& d) { return S_ISFIFO(Lstat(d + "/a.ppm").st_mode) ? "" : "the FIFO was replaced"; }},
    {"AnotherUsersFile", false, [](const std::string& d) { WriteOld(d + "/a.ppm", 0600, kNobody); }, 0, "",
     [](const std::string& d) {
         const struct stat info = Lstat(d + "/a.ppm");
         return Holds(d + "/a.ppm", kWhitePpm, 0600) +
                (info.st_uid == kNobody && info.st_gid == kNobody ? "" : "the owner changed");
     }},
    // The folder is the user's, so only the file's mode stands in the way.
    {"ReadOnlyFile", true,
     [](const std::string& d) {
         ::chown(d.c_str(), kNobody, kNobody);
         WriteOld(d + "/a.ppm", 0444, kNobody);
     },
     1, "Permission denied", [](const std::string& d) { return Holds(d + "/a.ppm", kOld, 0444); }},
    // No new file can be made beside it: it is rewritten in place.
    {"WritableFileInAFolderOfAnother", true, [](const std::string& d) { WriteOld(d + "/a.ppm", 0644, kNobody); }, 0, "",
     [](const std::string& d) { return Holds(d + "/a.ppm", kWhitePpm, 0644); }},
    // Rewritten in place, its other name would change too.
    {"HardLinkedFileInAFolderOfAnother", true,
     [](const std::string& d) {
         WriteOld(d + "/a.ppm", 0644, kNobody);
         fs::create_hard_link(d + "/a.ppm", d + "/other.ppm");
     },
     1, "Has other hard links and no new file can be made beside it; not overwritten",
     [](const std::string& d) { return Holds(d + "/a.ppm", kOld, 0644) + Holds(d + "/other.ppm", kOld, 0644); }},
    // The new file keeps who may do what: the access list (whose mask the group bits are), and the
    // user's attributes.
    {"FileWithAnAccessList", false,
     [](const std::string& d) {
         WriteOld(d + "/a.ppm", 0640);
         Shell("setfacl -m u:1:rw " + Quoted(d + "/a.ppm") + "; setfattr -n user.x -v kept " + Quoted(d + "/a.ppm"));
     },
     0, "",
     [](const std::string& d) {
         return Holds(d + "/a.ppm", kWhitePpm, 0660) +
                HasAccessList(d + "/a.ppm", "user::rw-\nuser:1:rw-\ngroup::r--\nmask::rw-\nother::---\n") +
                HasAttribute(d + "/a.ppm", "user.x", "kept");
     },
     true},
    // The folder's default list is for new files, not for one that replaces a file without a list.
    {"FileWithoutTheFoldersDefaultAccessList", false,
     [](const std::string& d) {
         WriteOld(d + "/a.ppm", 0640);
         Shell("setfacl -d -m u:1:rw " + Quoted(d));
     },
     0, "",
     [](const std::string& d) {
         return Holds(d + "/a.ppm", kWhitePpm, 0640) +
                HasAccessList(d + "/a.ppm", "user::rw-\ngroup::r--\nother::---\n");
     },
     true},
    // Attributes the user may not read cannot go over to a new file: rewritten in place, the file
    // keeps them and its owner.
    {"AttributesTheUserMayNotRead", true,
     [](const std::string& d) {
         ::chown(d.c_str(), kNobody, kNobody);
         WriteOld(d + "/a.ppm", 0622);
         Shell("setfattr -n user.x -v kept " + Quoted(d + "/a.ppm"));
     },
     0, "",
     [](const std::string& d) {
         return Holds(d + "/a.ppm", kWhitePpm, 0622) + HasAttribute(d + "/a.ppm", "user.x", "kept") +
                (Lstat(d + "/a.ppm").st_uid == 0 ? "" : "the owner changed");
     },
     true},
    {"AttributesTheUserMayNotReadOnAHardLinkedFile", true,
     [](const std::string& d) {
         ::chown(d.c_str(), kNobody, kNobody);
         WriteOld(d + "/a.ppm", 0622);
         Shell("setfattr -n user.x -v kept " + Quoted(d + "/a.ppm"));
         fs::create_hard_link(d + "/a.ppm", d + "/other.ppm");
     },
     1, "Has other hard links and its access list or attributes cannot be carried over to a new file; not overwritten",
     [](const std::string& d) {
         return Holds(d + "/a.ppm", kOld, 0622) + HasAttribute(d + "/a.ppm", "user.x", "kept");
     },
     true},
};

void PrintTo(const OutputTarget& target, std::ostream* out) { *out << target.name; }

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

class OutputTargets : public ::testing::TestWithParam<OutputTarget> {};

TEST_P(OutputTargets, WriteWhatWasAskedAndDamageNothing) {
    const OutputTarget& target = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make nodes and owners";
    pxtest::TempDir dir;
    pxtest::TempDir log;
    ::chmod(dir.Path().c_str(), 0755);
    pxtest::WriteFileBytes(dir / "a.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0xFFFFFF}})}));
    if (target.attributes) {
        const std::string probe = dir / "probe";
        pxtest::WriteFileBytes(probe, kOld);
        const std::string refused =
            Shell("setfacl -m u:1:r " + Quoted(probe) + " && setfattr -n user.probe -v 1 " + Quoted(probe));
        fs::remove(probe);
        if (refused.find("Operation not supported") != std::string::npos)
            GTEST_SKIP() << "the file system takes no access lists or attributes: " << refused;
        ASSERT_EQ(refused, "");
    }
    target.make(dir.Path());
    std::set<std::string> before = Names(dir.Path());
    before.insert("a.ppm");

    const std::vector<std::string> args = {dir / "a.bmp"};
    const pxtest::CommandOutcome run =
        target.asNobody
            ? pxtest::RunCommand("setpriv",
                                 {"--reuid=65534", "--regid=65534", "--clear-groups", "--", PIXDROP_EXE, args[0]}, log)
            : pxtest::RunCommand(PIXDROP_EXE, args, log);

    EXPECT_EQ(run.status, target.status);
    EXPECT_EQ(run.err, target.status == 0 ? "" : "pixdrop: " + (dir / "a.ppm") + ": " + target.reason + "\n");
    EXPECT_EQ(target.check(dir.Path()), "");
    EXPECT_EQ(Names(dir.Path()), before) << "no stray file";
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputTargets, ::testing::ValuesIn(kTargets),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Outputs, AFifoWithAReaderGetsThePicture) {
    pxtest::TempDir dir;
    pxtest::TempDir log;
    pxtest::WriteFileBytes(dir / "a.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0xFFFFFF}})}));
    const std::string fifo = dir / "a.ppm";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The reader is there before the writer: opened without waiting, it reads until the writer has
    // come and gone, or gives up after ten quiet seconds.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Bytes got;
    std::thread reader([&] {
        for (pollfd ready{fd, POLLIN, 0}; ::poll(&ready, 1, 10000) > 0;) {
            std::uint8_t chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) got.insert(got.end(), chunk, chunk + n);
            if (n == 0 && !got.empty()) break;
        }
    });
    const pxtest::CommandOutcome run = pxtest::RunCommand(PIXDROP_EXE, {dir / "a.bmp"}, log);
    reader.join();
    ::close(fd);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(got, kWhitePpm);
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
}

// Bytes the process has written so far.
long long Written(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

TEST(Outputs, AKillDuringAWriteLeavesTheFolderAsItWas) {
    pxtest::TempDir dir;
    std::vector<std::vector<std::uint32_t>> rows(3000, std::vector<std::uint32_t>(3000, 0x336699));
    pxtest::WriteFileBytes(dir / "a.bmp",
                           pxtest::BuildBmp({.width = 3000, .height = 3000, .pixels = pxtest::Rows(24, rows)}));
    pxtest::WriteFileBytes(dir / "a.ppm", kOld);
    const std::set<std::string> before = Names(dir.Path());

    const std::string bmp = dir / "a.bmp";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(PIXDROP_EXE, PIXDROP_EXE, bmp.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Killed once it has begun to write and before it is done; a run that ends first says nothing.
    int status = 0;
    bool killed = false;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (Written(child) > 0) {
            killed = ::kill(child, SIGKILL) == 0;
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::yield();
    }
    if (!killed || !WIFSIGNALED(status)) GTEST_SKIP() << "the conversion ended before it could be killed";
    EXPECT_EQ(Names(dir.Path()), before);
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "a.ppm"), kOld);
}

// A 150 by 150 picture: its output takes 67515 bytes.
pxtest::Bytes BigBmp() {
    std::vector<std::vector<std::uint32_t>> rows(150, std::vector<std::uint32_t>(150, 0x336699));
    return pxtest::BuildBmp({.width = 150, .height = 150, .pixels = pxtest::Rows(24, rows)});
}

struct SizeLimitCase {
    const char* name;
    bool asNobody;
    // Puts the old outputs in DIR.
    std::function<void(const std::string& dir)> make;
    Bytes bigAfter;  // what big.ppm holds once the run has failed to write it
};

// Replaced, the old output stays; rewritten in place, it is emptied rather than left half new.
const SizeLimitCase kSizeLimitCases[] = {
    {"Replaced", false, [](const std::string& d) { WriteOld(d + "/big.ppm", 0644); }, kOld},
    {"InPlace",
     true,
     [](const std::string& d) {
         WriteOld(d + "/big.ppm", 0644, kNobody);
         WriteOld(d + "/small.ppm", 0644, kNobody);
     },
     {}},
};

void PrintTo(const SizeLimitCase& limit, std::ostream* out) { *out << limit.name; }

class PastTheFileSizeLimit : public ::testing::TestWithParam<SizeLimitCase> {};

// Past the limit on a file's size the write fails like any other, and the run goes on.
TEST_P(PastTheFileSizeLimit, IsAnOutputFailure) {
    const SizeLimitCase& limit = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make owners";
    pxtest::TempDir dir;
    pxtest::TempDir log;
    ::chmod(dir.Path().c_str(), 0755);
    pxtest::WriteFileBytes(dir / "big.bmp", BigBmp());
    pxtest::WriteFileBytes(dir / "small.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0xFFFFFF}})}));
    limit.make(dir.Path());
    std::set<std::string> before = Names(dir.Path());
    before.insert("small.ppm");

    std::vector<std::string> command = {"prlimit",   "--fsize=16384", "--",
                                        PIXDROP_EXE, dir / "big.bmp", dir / "small.bmp"};
    if (limit.asNobody)
        command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    const pxtest::CommandOutcome run =
        pxtest::RunCommand(command.front(), std::vector<std::string>(command.begin() + 1, command.end()), log);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pixdrop: " + (dir / "big.ppm") + ": File too large\n");
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "big.ppm"), limit.bigAfter);
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "small.ppm"), kWhitePpm);
    EXPECT_EQ(Names(dir.Path()), before) << "no stray file";
}

INSTANTIATE_TEST_SUITE_P(Outputs, PastTheFileSizeLimit, ::testing::ValuesIn(kSizeLimitCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Interrupted while it replaces many outputs one after the other, the program leaves each one old
// or new, and no temporary file: it ends between two of them, never between a file's temporary
// name and its own.
TEST(Outputs, InterruptsLeaveEachOutputOldOrNewAndNoTemporaryFile) {
    constexpr int kFiles = 60;
    constexpr int kInterrupts = 60;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    pxtest::TempDir dir;
    std::vector<std::string> inputs;
    std::vector<Bytes> converted;
    for (int i = 0; i < kFiles; ++i) {
        const auto colour = static_cast<std::uint32_t>(i) * 0x010305u;
        inputs.push_back(dir / (std::to_string(i) + ".bmp"));
        pxtest::WriteFileBytes(inputs.back(), pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{colour}})}));
        pxtest::WriteFileBytes(dir / (std::to_string(i) + ".ppm"), kOld);
        converted.push_back(pxtest::Ppm(1, 1,
                                        {static_cast<std::uint8_t>(colour >> 16),
                                         static_cast<std::uint8_t>(colour >> 8), static_cast<std::uint8_t>(colour)}));
    }
    std::vector<char*> argv = {const_cast<char*>(PIXDROP_EXE)};
    for (std::string& input : inputs) argv.push_back(input.data());
    argv.push_back(nullptr);

    int interrupted = 0;
    std::set<std::string> left;
    std::set<int> broken;
    for (int round = 0; round < kInterrupts; ++round) {
        // Each time once a later output has been replaced, so that the interrupts fall all along the list.
        const std::string watched = dir / (std::to_string(round * 37 % kFiles) + ".ppm");
        const ino_t old = Lstat(watched).st_ino;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execv(PIXDROP_EXE, argv.data());
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (Lstat(watched).st_ino != old) {
                // A little later, by a different amount each time: right away it would always fall
                // just after a rename.
                std::this_thread::sleep_for(std::chrono::microseconds(round * 7919 % 3000));
                ::kill(child, signals[round % std::size(signals)]);
                ::waitpid(child, &status, 0);
                break;
            }
            std::this_thread::yield();
        }
        if (WIFSIGNALED(status)) ++interrupted;
        for (const std::string& name : Names(dir.Path()))
            if (name.rfind(".pixdrop-", 0) == 0) {
                left.insert(name);
                fs::remove(dir / name);
            }
        for (int i = 0; i < kFiles; ++i) {
            const Bytes got = pxtest::ReadFileBytes(dir / (std::to_string(i) + ".ppm"));
            if (got != kOld && got != converted[static_cast<std::size_t>(i)]) broken.insert(i);
        }
    }
    EXPECT_GT(interrupted, 0) << "every run ended before it could be interrupted";
    EXPECT_EQ(left, std::set<std::string>{}) << "after " << interrupted << " interrupts";
    EXPECT_EQ(broken, std::set<int>{}) << "neither old nor new";
}

}  // namespace
