#pragma once

#include <string>
#include <thread>

#include "support/BmpBuilder.h"

namespace pxtest {

// Makes a FIFO at path and serves bytes through it as a writer that is there before any reader
// comes: the write end is open from the start and stays open until this ends, so a reader takes
// what it needs without waiting for a writer. Gives up after ten seconds without room in the pipe,
// so that a reader that never comes cannot hang a test.
class FifoServer {
public:
    FifoServer(const std::string& path, Bytes bytes);
    ~FifoServer();
    FifoServer(const FifoServer&) = delete;
    FifoServer& operator=(const FifoServer&) = delete;

private:
    int fd_;
    std::thread writer_;
};

}  // namespace pxtest
