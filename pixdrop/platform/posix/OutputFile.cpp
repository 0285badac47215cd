#include "pixdrop/platform/OutputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "pixdrop/platform/Exceptions.h"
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

// A reader of a FIFO that goes away would end the process with SIGPIPE; make it an error instead.
class SigPipeBlock {
public:
    SigPipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
        sigset_t pending;
        pendingBefore_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    }
    ~SigPipeBlock() {
        sigset_t pending;
        if (!pendingBefore_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            const timespec now{};
            ::sigtimedwait(&pipe_, nullptr, &now);
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigPipeBlock(const SigPipeBlock&) = delete;
    SigPipeBlock& operator=(const SigPipeBlock&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool pendingBefore_;
};

// Owner and group where the writer may set them (a user may still give a group of theirs).
void KeepOwner(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) return;
    [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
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
        if (const int failed = OpenTemporary(FolderOf(path_), true)) {
            if (failed != EACCES && failed != EPERM) Fail(failed);
            kind_ = Kind::InPlace;
            fd_ = targetFd_;
            targetFd_ = -1;
            return;
        }
        // The mode last, as changing the owner clears parts of it. Set-ID bits are never carried over.
        KeepOwner(fd_, target);
        ::fchmod(fd_, target.st_mode & 0777);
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
    std::optional<SigPipeBlock> noSigPipe;
    if (kind_ == Kind::Special) noSigPipe.emplace();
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
