// The output writer as a stream: the same on every system, over each one's TOutputFile.

#include "pixdrop/platform/OutputFile.h"

namespace px {

std::size_t TOutputFileStream::Read(void* /*buffer*/, std::size_t /*count*/) { return 0; }

std::size_t TOutputFileStream::Write(const void* buffer, std::size_t count) {
    file_.Write(buffer, count);
    position_ += static_cast<std::int64_t>(count);
    return count;
}

std::int64_t TOutputFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    // Only where the writer already is: the file is written front to back.
    const std::int64_t target = origin == TSeekOrigin::soCurrent ? position_ + offset : offset;
    return (origin == TSeekOrigin::soEnd ? offset == 0 : target == position_) ? position_ : -1;
}

}  // namespace px
