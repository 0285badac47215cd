// Files on Windows: the output writer with each kind of target, what it is told and what is in the
// folder afterwards; and the file stream that reads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/OutputFile.h"
#include "pixdrop/platform/Streams.h"
#include "pixdrop/platform/win32/ReplaceFile.h"
#include "pixdrop/platform/win32/Windows.h"
// Windows.h first: these need its types.
#include <aclapi.h>

#include "support/Raises.h"

namespace px {
namespace {

// Absolute paths in the long form, so that deep test folders work too; it takes no '/'.
std::wstring Long(const std::string& path) {
    // The prefix turns off the system's own path parsing, and with it the MAX_PATH limit and the
    // conversion of slashes. So C:\t/fwd/a.ppm has to become \\?\C:\t\fwd\a.ppm here.
    std::wstring wide = L"\\\\?\\" + Widen(path);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide;
}

// Gives numbers for names that should not collide. The process id separates test programs running
// at once, and the counter separates two calls within one tick of the clock. The counter is a
// plain static, so calls belong on one thread.
std::uint64_t Random() {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    static std::uint64_t counter = 0;
    return (static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull) ^ (::GetCurrentProcessId() << 16) ^
           ++counter;
}

// Works from the bottom up, since RemoveDirectoryW takes only an empty folder. A path that does
// not exist is no error. Attributes are reset first because DeleteFileW refuses a read-only file,
// such as the one the target table makes.
void RemoveAll(const std::string& path) {
    const std::wstring wide = Long(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::DeleteFileW(wide.c_str());
        return;
    }
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((wide + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // The listing also holds the folder itself and its parent, which are not entries to
            // delete.
            if (name != L"." && name != L"..") RemoveAll(path + "\\" + Narrow(name));
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(wide.c_str());
}

// A fresh folder under the user's temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    // CreateDirectoryW tests for the name and takes it in one step, so two programs cannot end up
    // with the same folder. A name already taken leads to another try; a different error throws,
    // as trying again would go on for ever.
    TempFolder() {
        wchar_t base[MAX_PATH + 1];
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
        for (;;) {
            // GetTempPathW's result ends in a backslash, so the name is added without one.
            path_ = Narrow(base, length) + "pixdrop-test-" + std::to_string(Random() % 1000000007);
            if (::CreateDirectoryW(Long(path_).c_str(), nullptr)) break;
            if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("no temporary folder");
        }
    }
    ~TempFolder() { RemoveAll(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Lists one level only, so a subfolder appears as its own name whatever it holds. Comparing the
// whole set shows a temporary file left behind, hidden ones too. A folder that cannot be listed
// gives an empty set.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((Long(folder) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.insert(Narrow(name));
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return names;
}

// CREATE_NEW makes this fail on a name already in use, so a test must free the name first. The
// assertion leaves only this function, and the calling test goes on.
void WriteAll(const std::string& path, const std::string& text, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const HANDLE file =
        ::CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD put = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
    ::CloseHandle(file);
    ::SetFileAttributesW(Long(path).c_str(), attributes);
}

// What the file holds; nothing when it is no readable file.
std::optional<std::string> ReadAll(const std::string& path) {
    // Sharing only reads means the open fails while somebody has the file open for writing. A
    // folder fails as well, as CreateFileW opens one only with a special flag. Both give nullopt,
    // which differs from the empty string of an empty file.
    const HANDLE file = ::CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got != 0) text.append(buffer, got);
    ::CloseHandle(file);
    return text;
}

DWORD AttributesOf(const std::string& path) { return ::GetFileAttributesW(Long(path).c_str()); }

// A complete PPM of one pixel in 14 bytes. Uses of sizeof subtract one for the terminating zero.
constexpr char kNew[] = "P6\n1 1\n255\nabc";

// The defaults describe a target that is written all or nothing, so a case names only what differs
// from that. Without make, the folder starts empty.
struct Target {
    const char* what;
    std::string name;                             // in the test's folder
    std::function<void(const TempFolder&)> make;  // what is there beforehand
    bool hold = false;                            // another process has the file open, sharing nothing
    std::string error;                            // empty: written
    bool allOrNothing = true;
    std::optional<std::string> after;  // what the name holds afterwards
    std::set<std::string> folder;      // the folder's names afterwards
    DWORD attributes = 0;              // attributes it has afterwards, among others
};

TEST(OutputFile, EachKindOfTarget) {
    const std::string deep(40, 'd');
    // Six folders of 40 letters with their separators, and out.ppm, come to 6 * 41 + 7 = 253
    // characters. The temporary folder in front takes the path past the 260 of MAX_PATH.
    const std::string longName =
        deep + "\\" + deep + "\\" + deep + "\\" + deep + "\\" + deep + "\\" + deep + "\\out.ppm";
    const std::vector<Target> targets = {
        {.what = "new file",
         .name = "new.ppm",
         .after = kNew,
         .folder = {"new.ppm"},
         .attributes = FILE_ATTRIBUTE_ARCHIVE},
        {.what = "existing file, longer than the new one",
         .name = "old.ppm",
         .make = [](const TempFolder& dir) { WriteAll(dir / "old.ppm", std::string(5000, 'o')); },
         .after = kNew,
         .folder = {"old.ppm"}},
        {.what = "hidden file keeps its attribute",
         .name = "hidden.ppm",
         .make = [](const TempFolder& dir) { WriteAll(dir / "hidden.ppm", "old", FILE_ATTRIBUTE_HIDDEN); },
         .after = kNew,
         .folder = {"hidden.ppm"},
         .attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {.what = "read-only file",
         .name = "ro.ppm",
         .make = [](const TempFolder& dir) { WriteAll(dir / "ro.ppm", "old", FILE_ATTRIBUTE_READONLY); },
         .error = "Permission denied",
         .after = "old",
         .folder = {"ro.ppm"},
         .attributes = FILE_ATTRIBUTE_READONLY},
        {.what = "file in use",
         .name = "busy.ppm",
         .make = [](const TempFolder& dir) { WriteAll(dir / "busy.ppm", "old"); },
         .hold = true,
         .error = "The file is in use by another process",
         .after = "old",
         .folder = {"busy.ppm"}},
        {.what = "folder",
         .name = "sub.ppm",
         .make = [](const TempFolder& dir) { ::CreateDirectoryW(Long(dir / "sub.ppm").c_str(), nullptr); },
         .error = "Is a directory",
         .folder = {"sub.ppm"},
         .attributes = FILE_ATTRIBUTE_DIRECTORY},
        {.what = "missing folder", .name = "none\\x.ppm", .error = "No such file or directory"},
        {.what = "non-ASCII name", .name = "ドロップ.ppm", .after = kNew, .folder = {"ドロップ.ppm"}},
        {.what = "forward slashes",
         .name = "fwd/a.ppm",
         .make = [](const TempFolder& dir) { ::CreateDirectoryW(Long(dir / "fwd").c_str(), nullptr); },
         .after = kNew,
         .folder = {"fwd"}},
        {.what = "path longer than MAX_PATH",
         .name = longName,
         .make =
             [deep](const TempFolder& dir) {
                 // CreateDirectoryW makes one level at a time, so the path grows by one folder in
                 // each turn and the parent is there already.
                 std::string folder = dir.Path();
                 for (int i = 0; i < 6; ++i) ::CreateDirectoryW(Long(folder += "\\" + deep).c_str(), nullptr);
             },
         .after = kNew,
         .folder = {deep}},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.what);
        const TempFolder dir;
        if (target.make) target.make(dir);
        const std::string path = dir / target.name;
        // A share mode of 0 also shuts out other opens from the same process, so a handle held by
        // the test is enough to play the other process.
        HANDLE held = INVALID_HANDLE_VALUE;
        if (target.hold)
            held = ::CreateFileW(Long(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
        // A target that cannot be written is refused by the constructor, before a byte is handed
        // over, so the old content must still be there below.
        if (target.error.empty()) {
            TOutputFile file(path);
            EXPECT_EQ(file.AllOrNothing(), target.allOrNothing);
            file.Write(kNew, sizeof kNew - 1);
            file.Commit();
        } else {
            EXPECT_TRUE(pxtest::Raises<EInOutError>([&] { TOutputFile file(path); }, target.error));
        }
        // Must come before ReadAll, which could not open a file held without sharing and would
        // report nothing in place of "old".
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
        EXPECT_EQ(ReadAll(path), target.after);
        EXPECT_EQ(Names(dir.Path()), target.folder);
        // Only the bits a case names have to be set. Others are ignored, and a mask of 0 asks for
        // nothing.
        EXPECT_EQ(AttributesOf(path) & target.attributes, target.attributes);
    }
}

// An object destroyed before Commit leaves the folder as it was.
TEST(OutputFile, GivingUpLeavesTheFolderAsItWas) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing" : "new");
        const TempFolder dir;
        const std::string path = dir / "out.ppm";
        if (existing) WriteAll(path, "old");
        {
            TOutputFile file(path);
            file.Write(kNew, sizeof kNew - 1);
            // Flushing before giving up makes sure that bytes already passed to the system
            // disappear too, and not only those in a buffer.
            file.Flush();
        }
        EXPECT_EQ(ReadAll(path), existing ? std::optional<std::string>("old") : std::nullopt);
        EXPECT_EQ(Names(dir.Path()), existing ? std::set<std::string>{"out.ppm"} : std::set<std::string>{});
    }
}

// Scanners and the indexer open a file for a moment just after it is closed, sharing no delete:
// the replacement waits for them a little before giving up.
TEST(OutputFile, ReplacingWaitsBrieflyForAFileInUse) {
    struct Case {
        const char* what;
        std::optional<DWORD> heldFor;  // milliseconds; nothing: until after the commit
        std::string error;             // empty: written
    };
    const Case cases[] = {
        {"let go of after a moment", 300, ""},
        {"held throughout", std::nullopt, "The file is in use by another process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFolder dir;
        const std::string path = dir / "out.ppm";
        WriteAll(path, "old");
        {
            TOutputFile file(path);
            file.Write(kNew, sizeof kNew - 1);
            // Opened after the writer was constructed, so that only Commit runs into it. Reading
            // and writing are shared but deleting is not, and replacing a file needs the right to
            // delete it.
            const HANDLE held = ::CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
            std::thread holder;
            // The handle is closed once: by this thread after 300 ms, or by the test itself after
            // Commit when no time is set.
            if (c.heldFor)
                holder = std::thread([&] {
                    ::Sleep(*c.heldFor);
                    ::CloseHandle(held);
                });
            if (c.error.empty()) {
                // An exception must not leave this block while the thread is running, because
                // destroying a joinable std::thread ends the program. The failure is recorded and
                // the join below still happens.
                try {
                    file.Commit();
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            } else {
                EXPECT_TRUE(pxtest::Raises<EInOutError>([&] { file.Commit(); }, c.error));
            }
            if (holder.joinable())
                holder.join();
            else
                ::CloseHandle(held);
        }
        EXPECT_EQ(ReadAll(path), std::optional<std::string>(c.error.empty() ? kNew : "old"));
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"out.ppm"});
    }
}

// What ReplaceFileW leaves when it fails half-way, made with real files: the old file is put back
// under its name, or kept under the backup's when something has taken the name meanwhile.
TEST(OutputFile, AFailedReplacementPutsTheOldFileBack) {
    struct Case {
        const char* what;
        DWORD error;
        std::function<void(const TempFolder&)> left;  // after out.ppm and new.tmp were written
        bool restored;
        std::optional<std::string> after;  // what out.ppm holds afterwards
        std::set<std::string> folder;
    };
    // Plays the state in which the old file already has the backup's name and its own name is
    // free.
    const auto moved = [](const TempFolder& dir) {
        ::MoveFileW(Long(dir / "out.ppm").c_str(), Long(dir / "backup").c_str());
    };
    // The result is true when out.ppm holds the old content in the end and no backup remains. A
    // backup is moved back if the name is free and dropped if the old file is still in place. If
    // something else took the name, that stays, the backup keeps "old" and the result is false.
    // new.tmp is left alone in all four cases.
    const Case cases[] = {
        {"old file moved to the backup name",
         ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
         moved,
         true,
         "old",
         {"new.tmp", "out.ppm"}},
        {"name taken meanwhile",
         ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
         [&](const TempFolder& dir) {
             // The move has to come first: WriteAll creates only new files, so the name must be
             // free.
             moved(dir);
             WriteAll(dir / "out.ppm", "other");
         },
         false,
         "other",
         {"backup", "new.tmp", "out.ppm"}},
        {"copy left at the backup name",
         ERROR_UNABLE_TO_MOVE_REPLACEMENT,
         [](const TempFolder& dir) { WriteAll(dir / "backup", "old"); },
         true,
         "old",
         {"new.tmp", "out.ppm"}},
        {"nothing moved",
         ERROR_UNABLE_TO_REMOVE_REPLACED,
         [](const TempFolder&) {},
         true,
         "old",
         {"new.tmp", "out.ppm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFolder dir;
        WriteAll(dir / "out.ppm", "old");
        WriteAll(dir / "new.tmp", kNew);
        c.left(dir);
        EXPECT_EQ(RestoreReplaced(c.error, Long(dir / "out.ppm"), Long(dir / "backup")), c.restored);
        EXPECT_EQ(ReadAll(dir / "out.ppm"), c.after);
        EXPECT_EQ(Names(dir.Path()), c.folder);
        if (!c.restored) {
            EXPECT_EQ(ReadAll(dir / "backup"), "old");
        }
    }
}

// Two writers to one name: each output appears whole, the last one given its name stays.
TEST(OutputFile, TwoWritersToOneName) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing" : "new");
        const TempFolder dir;
        const std::string path = dir / "out.ppm";
        if (existing) WriteAll(path, "old");
        // Both writers are open before either commits, so they must not share a temporary file. In
        // the new-file run the first one began with no file under the name, yet at its Commit it
        // has to replace the one the second made.
        TOutputFile first(path);
        TOutputFile second(path);
        first.Write("first", 5);
        second.Write("second", 6);
        second.Commit();
        EXPECT_EQ(ReadAll(path), "second");
        first.Commit();
        EXPECT_EQ(ReadAll(path), "first");
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"out.ppm"});
    }
}

// A named pipe this test makes, served on a thread: a target that is no disk file. It reads what
// comes to its end, or sends the bytes it is given and waits until they are read.
class TestPipe {
public:
    // Without bytes to send the pipe is read from. The pipe exists before the thread starts, so a
    // client can open the name as soon as the constructor returns. The thread starts in the body,
    // after text_, the last member, has been constructed.
    explicit TestPipe(std::optional<std::string> send = std::nullopt)
        : name_("\\\\.\\pipe\\pixdrop-test-" + std::to_string(Random())), send_(std::move(send)) {
        // The direction is the server's: outbound when it sends. With one instance allowed, a
        // single client can be connected at a time.
        pipe_ = ::CreateNamedPipeW(Widen(name_).c_str(), send_ ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
        // ConnectNamedPipe waits for the client. If one connected earlier the call returns at
        // once, which serves as well, so its result is not looked at.
        server_ = std::thread([this] {
            ::ConnectNamedPipe(pipe_, nullptr);
            DWORD done = 0;
            // The flush waits until the client has read everything. Closing the pipe without it
            // would throw away bytes still in the buffer.
            if (send_) {
                ::WriteFile(pipe_, send_->data(), static_cast<DWORD>(send_->size()), &done, nullptr);
                ::FlushFileBuffers(pipe_);
            } else {
                char buffer[4096];
                // The loop ends when the writer closes its end and ReadFile fails.
                while (::ReadFile(pipe_, buffer, sizeof buffer, &done, nullptr) && done != 0)
                    text_.append(buffer, done);
            }
            ::CloseHandle(pipe_);
        });
    }
    ~TestPipe() { Finish(); }
    TestPipe(const TestPipe&) = delete;
    TestPipe& operator=(const TestPipe&) = delete;

    const std::string& Name() const { return name_; }

    // What came through, once the other end has gone.
    const std::string& Finish() {
        // After the first call the thread is joined, so a later one, such as the destructor's,
        // just returns the text.
        if (server_.joinable()) {
            // A client that never came would keep the server waiting for ever.
            const HANDLE late = ::CreateFileW(Widen(name_).c_str(), send_ ? GENERIC_READ : GENERIC_WRITE, 0, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
            // The open works only when no client has taken the single instance. It then stands in
            // for that client and lets ConnectNamedPipe return.
            if (late != INVALID_HANDLE_VALUE) {
                char buffer[4096];
                DWORD got = 0;
                // Reads what the server sends, so that its flush can finish and the join below
                // does not wait for ever.
                while (send_ && ::ReadFile(late, buffer, sizeof buffer, &got, nullptr) && got != 0) {
                }
                ::CloseHandle(late);
            }
            server_.join();
        }
        return text_;
    }

private:
    std::string name_;
    std::optional<std::string> send_;
    // Closed by the server thread when it is done, not by the destructor.
    HANDLE pipe_;
    std::thread server_;
    // Filled on the server thread, so it may be read only after the join in Finish.
    std::string text_;
};

TEST(OutputFile, APipeIsWrittenIntoAsItComes) {
    const TempFolder dir;
    TestPipe pipe;
    {
        // The block closes the writer before Finish is called. The server reads until that end is
        // closed, so joining it earlier would hang.
        TOutputFile file(pipe.Name());
        // What has gone into a pipe cannot be taken back, so the writer does not promise all or
        // nothing here.
        EXPECT_FALSE(file.AllOrNothing());
        file.Write("abc", 3);
        file.Write("def", 3);
        file.Commit();
    }
    EXPECT_EQ(pipe.Finish(), "abcdef");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{});
}

TEST(OutputFile, ALinkIsFollowedAndStays) {
    const TempFolder dir;
    WriteAll(dir / "real.ppm", "old");
    const std::wstring link = Long(dir / "link.ppm");
    ::CreateSymbolicLinkW(link.c_str(), Long(dir / "real.ppm").c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // Making a link can need a privilege the user lacks. Looking for the link afterwards tells
    // whether it worked.
    if (::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no symbolic links here";
    TOutputFile file(dir / "link.ppm");
    file.Write(kNew, sizeof kNew - 1);
    file.Commit();
    // The writer still exists here, so after Commit it must no longer hold the file in a way that
    // keeps ReadAll out.
    EXPECT_EQ(ReadAll(dir / "real.ppm"), kNew);
    // GetFileAttributesW describes the link and not its target, so this bit shows that the link
    // was not replaced by a plain file.
    EXPECT_NE(AttributesOf(dir / "link.ppm") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"link.ppm", "real.ppm"}));
}

// A folder where the user may make no file: its existing, writable file is rewritten in place.
class NoNewFiles {
public:
    // Adds an entry that denies the current user the making of files to the folder's existing
    // access list. Without inheritance it touches the folder alone, and the file inside keeps its
    // own permissions.
    explicit NoNewFiles(const std::string& folder) : folder_(Long(folder)) {
        ::GetNamedSecurityInfoW(folder_.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_,
                                nullptr, &descriptor_);
        EXPLICIT_ACCESSW deny{};
        ::BuildExplicitAccessWithNameW(&deny, const_cast<wchar_t*>(L"CURRENT_USER"), FILE_ADD_FILE, DENY_ACCESS,
                                       NO_INHERITANCE);
        PACL denying = nullptr;
        if (::SetEntriesInAclW(1, &deny, old_, &denying) == ERROR_SUCCESS) {
            ::SetNamedSecurityInfoW(folder_.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    denying, nullptr);
            ::LocalFree(denying);
        }
    }
    // Puts the old list back so that the folder is ordinary again for its removal. The list lies
    // within the descriptor, so it is used first and only the descriptor is freed.
    ~NoNewFiles() {
        ::SetNamedSecurityInfoW(folder_.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, old_,
                                nullptr);
        ::LocalFree(descriptor_);
    }
    NoNewFiles(const NoNewFiles&) = delete;
    NoNewFiles& operator=(const NoNewFiles&) = delete;

    // Whether the system holds to it: emulations may keep permissions without enforcing them.
    bool Enforced() const {
        // Tries to make a file, since reading the list back would only show that the entry was
        // stored.
        const std::wstring probe = folder_ + L"\\probe";
        const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return true;
        ::CloseHandle(file);
        ::DeleteFileW(probe.c_str());
        return false;
    }

private:
    std::wstring folder_;
    PACL old_ = nullptr;
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

TEST(OutputFile, RewritesInPlaceWhereNoFileCanBeMade) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "given up");
        const TempFolder dir;
        const std::string path = dir / "old.ppm";
        // Much longer than the 14 new bytes, so an old tail left after the rewrite would be seen.
        // It has to be written before the guard, which stops new files.
        WriteAll(path, std::string(5000, 'o'));
        // Declared after the folder and so destroyed before it: permissions are back when the
        // folder is removed, also when the test is skipped.
        const NoNewFiles guard(dir.Path());
        if (!guard.Enforced()) GTEST_SKIP() << "folder permissions are not enforced here";
        {
            TOutputFile file(path);
            // No temporary file can be made beside the target, so the old content is lost once the
            // rewrite begins.
            EXPECT_FALSE(file.AllOrNothing());
            file.Write(kNew, sizeof kNew - 1);
            if (commit) file.Commit();
        }
        // A rewrite given up leaves no mix of old and new.
        EXPECT_EQ(ReadAll(path), commit ? kNew : "");
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"old.ppm"});
    }
}

TEST(OutputFile, IdentifyFileTellsWhenTwoNamesAreOneFile) {
    const TempFolder dir;
    WriteAll(dir / "a.ppm", "a");
    WriteAll(dir / "b.ppm", "b");
    const auto a = IdentifyFile(dir / "a.ppm");
    ASSERT_TRUE(a.has_value());
    // Other letter case and a forward slash still lead to the same file, so identity cannot rest
    // on comparing the text of paths.
    EXPECT_EQ(IdentifyFile(dir / "A.PPM"), a);
    EXPECT_EQ(IdentifyFile(dir.Path() + "/a.ppm"), a);
    EXPECT_NE(IdentifyFile(dir / "b.ppm"), a);
    EXPECT_TRUE(IdentifyFile(dir.Path()).has_value());
    EXPECT_EQ(IdentifyFile(dir / "missing.ppm"), std::nullopt);
}

// The process's current folder for the test's time: a deep one under dir, whose path with a
// short name added passes MAX_PATH while staying short enough to be a current folder.
class DeepCurrentFolder {
public:
    // Adds folders of up to 40 letters until the path has 230 to 240 characters. From 60 it grows
    // to 101, 142, 183 and 224, and then a last folder of 15 makes 240. As the loop runs only
    // below 230, there is room for at least ten letters and a name is not empty.
    explicit DeepCurrentFolder(const TempFolder& dir) : path_(dir.Path()) {
        wchar_t old[MAX_PATH + 1];
        old_.assign(old, ::GetCurrentDirectoryW(MAX_PATH + 1, old));
        while (path_.size() < 230) {
            const std::size_t room = 240 - path_.size() - 1;
            path_.append(1, '\\').append(std::min<std::size_t>(40, room), 'd');
            ::CreateDirectoryW(Long(path_).c_str(), nullptr);
        }
        // Kept for the test to assert, as a failure here would leave relative names pointing into
        // some other folder.
        set_ = ::SetCurrentDirectoryW(Widen(path_).c_str()) != 0;
    }
    // The process must leave the folder before TempFolder deletes it, since Windows does not
    // remove a current folder. Declaring this object after the TempFolder gives that order.
    ~DeepCurrentFolder() { ::SetCurrentDirectoryW(old_.c_str()); }
    DeepCurrentFolder(const DeepCurrentFolder&) = delete;
    DeepCurrentFolder& operator=(const DeepCurrentFolder&) = delete;

    bool Set() const { return set_; }
    const std::string& Path() const { return path_; }
    // The last folder's name alone, with which a test can go up one level and down again.
    std::string Last() const { return path_.substr(path_.rfind('\\') + 1); }

private:
    std::string path_;
    std::wstring old_;
    bool set_ = false;
};

// 34 characters: with a separator and a folder of at least 230 they make 265, more than the 260 of
// MAX_PATH.
const std::string kShortName = std::string(30, 'n') + ".ppm";

// Wine opens long paths in any form, so the form is checked as well as the files: on Windows a
// full path past MAX_PATH opens only in the long form, which takes no relative path.
TEST(SystemPath, TheLongFormWhereTheFullPathIsLong) {
    const TempFolder dir;
    const DeepCurrentFolder cwd(dir);
    ASSERT_TRUE(cwd.Set()) << cwd.Path();
    ASSERT_GT(cwd.Path().size() + 1 + kShortName.size(), std::size_t{MAX_PATH});
    const std::string longFolder(270, 'l');
    struct Case {
        const char* what;
        std::string path;
        std::wstring expected;
    };
    const Case cases[] = {
        {"short name in a deep current folder", kShortName, Long(cwd.Path() + "\\" + kShortName)},
        {"'..' and '.' resolved", "..\\" + cwd.Last() + "\\.\\" + kShortName, Long(cwd.Path() + "\\" + kShortName)},
        {"short absolute", "C:/short/a.ppm", L"C:/short/a.ppm"},
        {"long absolute", "C:/" + longFolder + "/a.ppm", L"\\\\?\\C:\\" + Widen(longFolder) + L"\\a.ppm"},
        {"long network path", "\\\\server\\share\\" + longFolder, L"\\\\?\\UNC\\server\\share\\" + Widen(longFolder)},
        {"already in the long form", "\\\\?\\C:\\a.ppm", L"\\\\?\\C:\\a.ppm"},
        {"device name", "NUL", L"NUL"},
        {"console", "CON", L"CON"},
        {"pipe", "\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
    };
    for (const Case& c : cases) EXPECT_EQ(SystemPath(c.path), c.expected) << c.what;

    // The short name is written and read through that form.
    {
        TOutputFile file(kShortName);
        file.Write(kNew, sizeof kNew - 1);
        file.Commit();
    }
    // Reading by the absolute path proves that the relative name ended up in the current folder.
    EXPECT_EQ(ReadAll(cwd.Path() + "\\" + kShortName), kNew);
    TFileStream in(kShortName, TFileStream::fmOpenRead);
    std::string got(sizeof kNew - 1, '\0');
    in.ReadBuffer(got.data(), got.size());
    EXPECT_EQ(got, kNew);
}

TEST(FileStream, OpenErrorsNameTheFileAndTheReason) {
    const TempFolder dir;
    ::CreateDirectoryW(Long(dir / "x.bmp").c_str(), nullptr);
    WriteAll(dir / "busy.bmp", "BM");
    // Shares nothing, so the stream's open meets a sharing violation until the handle is closed at
    // the end.
    const HANDLE held =
        ::CreateFileW(Long(dir / "busy.bmp").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    struct Case {
        std::string path;
        std::string reason;
    };
    // Windows has separate error codes for a missing file and a missing folder, and both must give
    // the same reason. For a folder CreateFileW reports only that access is denied, yet the
    // message has to say what it is.
    const Case cases[] = {
        {dir / "missing.bmp", "No such file or directory"},
        {dir / "none\\missing.bmp", "No such file or directory"},
        {dir / "x.bmp", "Is a directory"},
        {dir / "busy.bmp", "The file is in use by another process"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(pxtest::Raises<EFOpenError>([&] { TFileStream stream(c.path, TFileStream::fmOpenRead); },
                                                "Cannot open file \"" + c.path + "\". " + c.reason));
    }
    ::CloseHandle(held);
}

TEST(FileStream, ReadsANonAsciiName) {
    const TempFolder dir;
    WriteAll(dir / "ドロップ.bmp", "BM123");
    TFileStream in(dir / "ドロップ.bmp", TFileStream::fmOpenRead);
    // One byte more than is read, so the zero at the end closes the string for the comparison.
    char got[6] = {};
    in.ReadBuffer(got, 5);
    EXPECT_STREQ(got, "BM123");
    EXPECT_EQ(in.GetSize(), 5);
}

// Small reads are served from a larger read ahead; every mix of reads and seeks must still see
// the bytes where the position says they are.
TEST(FileStream, ReadsAndSeeksAgreeWithThePosition) {
    const TempFolder dir;
    const std::string path = dir / "f";
    std::string content(200000, '\0');
    // The second term keeps the pattern from repeating after 256 bytes, so a block read from the
    // wrong place does not match.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    WriteAll(path, content);

    struct Step {
        std::int64_t offset;
        TSeekOrigin origin;
        std::size_t read;  // bytes read after the seek
    };
    // Traced through, the third read covers 154 to 156 and the fourth starts at 70157 and ends at
    // 70162. Going back 30 then gives 70132, from where 100000 bytes reach 170132.
    const std::vector<Step> steps = {
        {0, TSeekOrigin::soCurrent, 14},    {0, TSeekOrigin::soCurrent, 40},          {100, TSeekOrigin::soCurrent, 3},
        {70000, TSeekOrigin::soCurrent, 5}, {-30, TSeekOrigin::soCurrent, 100000},    {10, TSeekOrigin::soBeginning, 2},
        {-5, TSeekOrigin::soEnd, 5},        {65536, TSeekOrigin::soBeginning, 65536},
    };
    TFileStream in(path, TFileStream::fmOpenRead);
    std::int64_t expected = 0;
    for (const Step& step : steps) {
        // Worked out from the steps alone, without asking the stream, so an error in its position
        // cannot hide itself.
        expected = step.origin == TSeekOrigin::soBeginning ? step.offset
                   : step.origin == TSeekOrigin::soEnd     ? static_cast<std::int64_t>(content.size()) + step.offset
                                                           : expected + step.offset;
        ASSERT_EQ(in.Seek(step.offset, step.origin), expected);
        std::string got(step.read, '\0');
        in.ReadBuffer(got.data(), got.size());
        EXPECT_EQ(got, content.substr(static_cast<std::size_t>(expected), step.read)) << "at " << expected;
        expected += static_cast<std::int64_t>(step.read);
        EXPECT_EQ(in.GetPosition(), expected);
    }
    EXPECT_EQ(in.GetSize(), static_cast<std::int64_t>(content.size()));
    // A target before the start is refused with -1 and no exception.
    EXPECT_EQ(in.Seek(-1, TSeekOrigin::soBeginning), -1);
}

TEST(FileStream, SkipsForwardOnAPipe) {
    std::string content(100001, '\0');
    content.back() = 7;
    // The content is larger than the pipe's 65536-byte buffer, so the server can finish only while
    // the stream is reading.
    TestPipe pipe(content);
    TFileStream in(pipe.Name(), TFileStream::fmOpenRead);
    // Reached by reading and dropping 100000 bytes; the result is still the new position, as for a
    // disk file.
    EXPECT_EQ(in.Seek(100000, TSeekOrigin::soCurrent), 100000);
    std::uint8_t byte = 0;
    in.ReadBuffer(&byte, 1);
    EXPECT_EQ(byte, 7);
    // Bytes taken from a pipe are gone, so going back fails with -1.
    EXPECT_EQ(in.Seek(0, TSeekOrigin::soBeginning), -1);
}

}  // namespace
}  // namespace px
