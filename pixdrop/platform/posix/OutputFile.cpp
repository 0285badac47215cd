#include "pixdrop/platform/OutputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/Process.h"
#include "pixdrop/platform/posix/Errors.h"

namespace px {

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows
constexpr int kNameAttempts = 100;

[[noreturn]] void Fail(int error) { throw EInOutError(std::strerror(error), IsOutOfResources(error)); }

// A folder that cannot be flushed has nothing to lose.
void FlushFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name at the end of the links at path, which may not exist yet.
std::string FinalName(std::string path, bool& behindLink) {
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        if (hops == kMaxLinks) Fail(ELOOP);
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) Fail(errno);
        target.resize(static_cast<std::size_t>(length));
        path = !target.empty() && target[0] == '/' ? target : FolderOf(path) + "/" + target;
        behindLink = true;
    }
}

// A name nobody can guess, so that nobody can take it first.
std::string SpareName(const std::string& folder) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) Fail(errno);
    char name[40];
    std::snprintf(name, sizeof name, "/.pixdrop-%016llx.tmp", static_cast<unsigned long long>(random));
    return folder + name;
}

// Gives the unnamed file at fd a name in its folder. Returns 0 or the error.
int LinkUnnamed(int fd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int error = errno;
    if (error == EEXIST) return error;
    // Without /proc, the privileged way may still work.
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : error;
}

// A write that fails raises a signal that would end the process: SIGPIPE when a FIFO's reader has
// gone, SIGXFSZ past the file size limit. Held off around the write, the one it raised is dropped
// and the failure is an error like any other.
class RaisedSignalsHeld {
public:
    RaisedSignalsHeld() {
        sigemptyset(&held_);
        for (const int signal : kRaised) sigaddset(&held_, signal);
        ::pthread_sigmask(SIG_BLOCK, &held_, &old_);
        sigset_t pending;
        if (::sigpending(&pending) != 0) sigfillset(&pending);
        for (std::size_t i = 0; i < std::size(kRaised); ++i) pendingBefore_[i] = sigismember(&pending, kRaised[i]) == 1;
    }
    ~RaisedSignalsHeld() {
        sigset_t pending;
        if (::sigpending(&pending) == 0) {
            for (std::size_t i = 0; i < std::size(kRaised); ++i) {
                if (pendingBefore_[i] || sigismember(&pending, kRaised[i]) != 1) continue;
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, kRaised[i]);
                const timespec now{};
                ::sigtimedwait(&one, nullptr, &now);
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    RaisedSignalsHeld(const RaisedSignalsHeld&) = delete;
    RaisedSignalsHeld& operator=(const RaisedSignalsHeld&) = delete;

private:
    static constexpr int kRaised[] = {SIGPIPE, SIGXFSZ};
    sigset_t held_;
    sigset_t old_;
    bool pendingBefore_[std::size(kRaised)];
};

// Owner and group where the writer may set them (a user may still give a group of theirs).
void KeepOwner(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) return;
    [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
}

constexpr const char* kAccessList = "system.posix_acl_access";

// The access list and the user's own attributes say who may do what with the file: a replacement
// must keep them. A security label is kept where the system lets us. Capabilities and integrity
// hashes belong to the old contents and stay behind, like set-ID bits.
enum class Carry { No, Try, Must };

Carry CarryOf(std::string_view name) {
    if (name.starts_with("system.") || name.starts_with("user.")) return Carry::Must;
    if (name == "security.capability" || name == "security.ima" || name == "security.evm") return Carry::No;
    return name.starts_with("security.") ? Carry::Try : Carry::No;
}

// One of the file's extended attributes, or nothing with errno set.
std::optional<std::vector<char>> Attribute(int fd, const char* name) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0) return std::nullopt;
        std::vector<char> value(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;
    }
}

// The names of the file's extended attributes, one after another, each ended by a zero byte.
std::optional<std::vector<char>> AttributeNames(int fd) {
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? std::optional<std::vector<char>>(std::in_place) : std::nullopt;
        std::vector<char> names(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) return std::nullopt;
    }
}

// Removes the access list a new file took from its folder's default, before it takes the old
// file's mode; false when one stays.
bool ClearAccessList(int to) { return ::fremovexattr(to, kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP; }

// Gives the new file at to the old one's extended attributes; false when one that must be kept
// could not be.
bool CarryAttributes(int from, int to) {
    const auto names = AttributeNames(from);
    if (!names) return false;
    for (const char* name = names->data(); name < names->data() + names->size(); name += std::strlen(name) + 1) {
        const Carry carry = CarryOf(name);
        if (carry == Carry::No) continue;
        const auto value = Attribute(from, name);
        if (!value && errno == ENODATA) continue;
        if (!value || ::fsetxattr(to, name, value->data(), value->size(), 0) != 0) {
            if (carry == Carry::Must) return false;
        }
    }
    return true;
}

void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

TOutputFile::TOutputFile(const std::string& path) {
    try {
        // Opening it as a writer would tells what the user may do with it, and follows links with
        // the kernel's protections.
        targetFd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (targetFd_ < 0) {
            const int error = errno;
            if (error == ENXIO) throw EInOutError("No process is reading from it");
            if (error != ENOENT) Fail(error);
            bool behindLink = false;
            path_ = FinalName(path, behindLink);
            if (behindLink) throw EInOutError("Not writing through a dangling symbolic link");
            kind_ = Kind::NewFile;
            if (const int failed = OpenTemporary(FolderOf(path_), false)) Fail(failed);
            return;
        }
        struct stat target {};
        if (::fstat(targetFd_, &target) != 0) Fail(errno);
        if (!S_ISREG(target.st_mode)) {
            // A device or a FIFO takes the bytes as they come.
            ::fcntl(targetFd_, F_SETFL, ::fcntl(targetFd_, F_GETFL) & ~O_NONBLOCK);
            kind_ = Kind::Special;
            fd_ = targetFd_;
            targetFd_ = -1;
            return;
        }
        bool behindLink = false;
        path_ = FinalName(path, behindLink);
        struct stat named {};
        if (::stat(path_.c_str(), &named) != 0 || named.st_dev != target.st_dev || named.st_ino != target.st_ino)
            throw EInOutError("The file was replaced while it was being opened");
        kind_ = Kind::Replace;
        const int failed = OpenTemporary(FolderOf(path_), true);
        if (failed != 0 && failed != EACCES && failed != EPERM) Fail(failed);
        if (failed == 0) {
            // The mode after the owner, as changing the owner clears parts of it; the access list
            // after the mode, as it sets the group bits from its mask. Set-ID bits are never
            // carried over.
            KeepOwner(fd_, target);
            const bool cleared = ClearAccessList(fd_);
            ::fchmod(fd_, target.st_mode & 0777);
            if (cleared && CarryAttributes(targetFd_, fd_)) {
                Close(targetFd_);
                return;
            }
            // A new file would let others do more, or less, with it than the old one.
            Close(fd_);
            if (!namedTemp_.empty()) ::unlink(namedTemp_.c_str());
            namedTemp_.clear();
        }
        // Rewritten in place, the file would change under its other names too.
        if (target.st_nlink > 1)
            throw EInOutError(failed != 0
                                  ? "Has other hard links and no new file can be made beside it; not overwritten"
                                  : "Has other hard links and its access list or attributes cannot be carried over "
                                    "to a new file; not overwritten");
        kind_ = Kind::InPlace;
        fd_ = targetFd_;
        targetFd_ = -1;
    } catch (...) {
        Close(fd_);
        Close(targetFd_);
        if (!namedTemp_.empty()) ::unlink(namedTemp_.c_str());
        throw;
    }
}

int TOutputFile::OpenTemporary(const std::string& folder, bool replacing) {
    // A replacement starts private and takes the old file's mode once it is ours.
    const mode_t mode = replacing ? 0600 : 0666;
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    // A file system without unnamed files gets a named one nobody can guess.
    for (int attempt = 0;; ++attempt) {
        const std::string name = SpareName(folder);
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            namedTemp_ = name;
            return 0;
        }
        if (errno != EEXIST || attempt == kNameAttempts) return errno;
    }
}

TOutputFile::~TOutputFile() {
    if (!committed_ && kind_ == Kind::InPlace && written_ != 0) {
        // Better no picture than the front of a new one over the back of the old.
        [[maybe_unused]] const int ignored = ::ftruncate(fd_, 0);
    }
    Close(fd_);
    Close(targetFd_);
    if (!committed_ && !namedTemp_.empty()) ::unlink(namedTemp_.c_str());
}

void TOutputFile::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const RaisedSignalsHeld raised;
    if (size > 0) flushed_ = false;
    while (size > 0) {
        const ssize_t put = ::write(fd_, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) Fail(errno);
        bytes += put;
        size -= static_cast<std::size_t>(put);
        written_ += static_cast<std::size_t>(put);
    }
}

void TOutputFile::Flush() {
    if (kind_ != Kind::Special && ::fsync(fd_) != 0) Fail(errno);
    flushed_ = true;
}

void TOutputFile::Commit(TFolderFlushes* later) {
    if (kind_ != Kind::Special) {
        if (kind_ == Kind::InPlace && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) Fail(errno);
        // A rewrite in place has just changed its length.
        if ((!flushed_ || kind_ == Kind::InPlace) && ::fsync(fd_) != 0) Fail(errno);
        if (kind_ != Kind::InPlace) LinkIntoPlace(later);
    }
    committed_ = true;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) Fail(errno);
}

void TOutputFile::LinkIntoPlace(TFolderFlushes* later) {
    const std::string folder = FolderOf(path_);
    {
        // Ended between a temporary name and the final one, the program would leave the file behind.
        const TTerminationHold hold;
        const int linked = kind_ == Kind::NewFile && namedTemp_.empty() ? LinkUnnamed(fd_, path_) : EEXIST;
        if (linked != 0 && linked != EEXIST) Fail(linked);
        if (!namedTemp_.empty()) {
            if (::rename(namedTemp_.c_str(), path_.c_str()) != 0) Fail(errno);
            namedTemp_.clear();
        } else if (linked == EEXIST) {
            // Names cannot be linked over, but they can be renamed over: a spare name first.
            std::string spare;
            for (int attempt = 0;; ++attempt) {
                spare = SpareName(folder);
                const int error = LinkUnnamed(fd_, spare);
                if (error == 0) break;
                if (error != EEXIST || attempt == kNameAttempts) Fail(error);
            }
            if (::rename(spare.c_str(), path_.c_str()) != 0) {
                const int error = errno;
                ::unlink(spare.c_str());
                Fail(error);
            }
        }
    }
    // The new name must reach the disk too.
    if (later != nullptr)
        later->Add(folder);
    else
        FlushFolder(folder);
}

void TFolderFlushes::Add(const std::string& folder) {
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(folder);
}

void TFolderFlushes::Flush() {
    for (const std::string& folder : folders_) FlushFolder(folder);
    folders_.clear();
}

std::optional<TFileIdentity> IdentifyFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return TFileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace px
