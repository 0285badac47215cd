/*
 * Creates a FIFO and feeds it from a background thread through one non-blocking descriptor. The
 * constructor opens that descriptor before the thread starts and borrows it. The destructor joins
 * the thread first, so no write can meet a closed descriptor.
 */
#include "Fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace pxtest {

FifoServer::FifoServer(const std::string& path, Bytes bytes) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Read and write: opening never waits, and the pipe has a writer from now on.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the FIFO");
    writer_ = std::thread([fd = fd_, bytes = std::move(bytes)] {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put > 0) {
                done += static_cast<std::size_t>(put);
                continue;
            }
            // A full pipe gives EAGAIN; the wait starts afresh after each write that succeeds.
            pollfd room{fd, POLLOUT, 0};
            if (errno != EAGAIN || ::poll(&room, 1, 10000) <= 0) return;
        }
    });
}

FifoServer::~FifoServer() {
    writer_.join();
    ::close(fd_);
}

}  // namespace pxtest
