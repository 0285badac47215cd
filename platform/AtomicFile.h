#pragma once

// A file that appears complete or not at all: it is written beside its target under a temporary
// name and renamed over the target once every byte and the close have succeeded. Given up before
// Commit, the temporary file goes and an existing target is left as it was.

#include <cstddef>
#include <cstdint>
#include <string>

namespace px {

class TAtomicFile {
public:
    // Raises EInOutError with the system's reason when the file cannot be made.
    explicit TAtomicFile(const std::string& target);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    void Write(const void* data, std::size_t size);
    void Commit();

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace px
