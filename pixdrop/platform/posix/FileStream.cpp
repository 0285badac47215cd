// Opening, reading and seeking a file through its descriptor: the part of the file stream that
// speaks to the system.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/Streams.h"
#include "pixdrop/platform/Uninitialized.h"
#include "pixdrop/platform/posix/Errors.h"

namespace px {

namespace {

[[noreturn]] void ThrowOpenError(const std::string& fileName, int error) {
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(error), IsOutOfResources(error));
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, Mode /*mode*/) {
    // Opened without waiting, so that a FIFO nobody writes to cannot hold the reader for ever.
    do {
        fd_ = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) ThrowOpenError(fileName, errno);
    struct stat info {};
    ::fstat(fd_, &info);
    // A folder opens for reading here, but it is no file to read.
    if (S_ISDIR(info.st_mode)) {
        ::close(fd_);
        ThrowOpenError(fileName, EISDIR);
    }
    if (S_ISFIFO(info.st_mode)) {
        // Without a writer the pipe ends at once; with one that has written nothing yet it would block.
        ahead_ = px::MakeUninitialized<std::uint8_t[]>(kReadAhead);
        ssize_t got;
        do {
            got = ::read(fd_, ahead_.get(), kReadAhead);
        } while (got < 0 && errno == EINTR);
        if (got == 0 || (got < 0 && errno != EAGAIN)) {
            const int error = errno;
            ::close(fd_);
            if (got == 0) throw EFOpenError("Cannot open file \"" + fileName + "\". No process is writing to it");
            ThrowOpenError(fileName, error);
        }
        aheadEnd_ = got < 0 ? 0 : static_cast<std::size_t>(got);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

TFileStream::~TFileStream() { ::close(fd_); }

std::size_t TFileStream::ReadFromFile(std::uint8_t* out, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd_, out, std::min<std::size_t>(count, 1u << 30));
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    }
}

std::int64_t TFileStream::SeekFile(std::int64_t offset, TSeekOrigin origin, bool& unseekable) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t result = ::lseek(fd_, offset, whence);
    unseekable = result < 0 && errno == ESPIPE;
    return result;
}

}  // namespace px
