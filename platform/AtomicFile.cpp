/*
 * Writes bytes to a uniquely named file in the target's folder and moves it into place on Commit.
 * A failed open, write, close or rename raises EInOutError with the text of errno, and the
 * destructor removes a file that was not committed.
 */
#include "AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Exceptions.h"

namespace px {

namespace {

[[noreturn]] void ThrowSystemError(int error) { throw EInOutError(std::strerror(error)); }

}  // namespace

TAtomicFile::TAtomicFile(const std::string& target) : target_(target) {
    const auto slash = target.find_last_of('/');
    // Keeps the slash, so "a/b.txt" gives "a/" and a bare name gives the current folder; rename
    // cannot cross file systems.
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // A short name of its own: the target's name may already be as long as a name can be.
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temp_ = folder + ".pixdrop-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && (errno != EEXIST || attempt == 100)) ThrowSystemError(errno);
    }
}

TAtomicFile::~TAtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
}

void TAtomicFile::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // A write may take only part of the bytes, so the rest is offered again.
    while (size > 0) {
        const ssize_t put = ::write(fd_, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) ThrowSystemError(errno);
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

void TAtomicFile::Commit() {
    // A replaced file keeps the permissions it had.
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::fchmod(fd_, existing.st_mode & 07777);
    const int fd = fd_;
    // Cleared before the close, so that the destructor cannot close the same descriptor twice if
    // this throws.
    fd_ = -1;
    if (::close(fd) != 0) ThrowSystemError(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) ThrowSystemError(errno);
    committed_ = true;
}

}  // namespace px
