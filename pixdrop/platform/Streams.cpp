/*
 * Byte streams over a file and over a block of memory, plus the exact-count and size helpers built
 * on their virtual Read, Write and Seek. The file stream may have read more than it handed out:
 * bytes aheadAt_ to aheadEnd_ wait in ahead_, so the file itself stands Buffered() bytes beyond
 * position_. Read and Seek both depend on that distance staying true.
 */
#include "pixdrop/platform/Streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/Uninitialized.h"

namespace px {

void TStream::ReadBuffer(void* buffer, std::size_t count) {
    // A short read raises after the bytes it did get were consumed; the position is not put back.
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::GetSize() {
    const std::int64_t position = GetPosition();
    // On a pipe this gives -1 and the position stays. On a seekable file, the trip to the end and
    // back drops the read-ahead.
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // Large remainders bypass the buffer. With 10 bytes buffered, a read of 100000 copies
        // those 10, then asks the file for 99990 straight into the caller's memory.
        if (Buffered() == 0 && count - done < kReadAhead) {
            if (!ahead_) ahead_ = px::MakeUninitialized<std::uint8_t[]>(kReadAhead);
            aheadEnd_ = ReadFromFile(ahead_.get(), kReadAhead);
            aheadAt_ = 0;
        }
        std::size_t got = std::min(Buffered(), count - done);
        if (got != 0) {
            std::memcpy(out + done, ahead_.get() + aheadAt_, got);
            aheadAt_ += got;
        } else {
            got = ReadFromFile(out + done, count - done);
        }
        // ReadFromFile gives 0 at the end and on an error alike, so either shows only as a short
        // count.
        if (got == 0) break;
        done += got;
    }
    position_ += static_cast<std::int64_t>(done);
    return done;
}

std::size_t TFileStream::Write(const void* /*buffer*/, std::size_t /*count*/) { return 0; }

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    // Offset 0 always lands here, so GetPosition works on pipes and keeps the buffer.
    if (origin == TSeekOrigin::soCurrent && offset >= 0 && static_cast<std::uint64_t>(offset) <= Buffered()) {
        aheadAt_ += static_cast<std::size_t>(offset);
        return position_ += offset;
    }
    // The file is ahead of the reader by what was read ahead.
    const std::int64_t fileOffset =
        origin == TSeekOrigin::soCurrent ? offset - static_cast<std::int64_t>(Buffered()) : offset;
    bool unseekable = false;
    if (const std::int64_t result = SeekFile(fileOffset, origin, unseekable); result >= 0) {
        // Dropped only once the file has moved: after a failed seek these bytes are still next,
        // and the skipping loop below takes them first.
        aheadAt_ = aheadEnd_ = 0;
        return position_ = result;
    }
    if (!unseekable || origin != TSeekOrigin::soCurrent || offset < 0) return -1;
    std::uint8_t scrap[4096];
    while (offset > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(offset, sizeof scrap));
        const std::size_t got = Read(scrap, want);
        offset -= static_cast<std::int64_t>(got);
        // The input ended early; the position returned is then short of the target.
        if (got < want) break;
    }
    return position_;
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    const std::size_t available = position_ < data_.size() ? data_.size() - static_cast<std::size_t>(position_) : 0;
    const std::size_t n = std::min(count, available);
    if (n != 0) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return 0;
    // Past what the address space holds (a 32-bit size_t), nothing is written.
    constexpr std::uint64_t kMost = std::numeric_limits<std::size_t>::max();
    // Subtracting keeps the check itself from wrapping round.
    if (position_ > kMost || count > kMost - position_) return 0;
    const auto end = static_cast<std::size_t>(position_ + count);
    // A gap left by seeking past the end becomes zeros: size 4, position 10, writing 2 gives size
    // 12 with bytes 4 to 9 zero.
    if (data_.size() < end) data_.resize(end);
    std::memcpy(data_.data() + position_, buffer, count);
    position_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? static_cast<std::int64_t>(position_)
                                                                 : static_cast<std::int64_t>(data_.size());
    const std::int64_t target = base + offset;
    // A target before the start leaves the position alone; one past the end is accepted, and Read
    // there returns 0.
    if (target < 0) return -1;
    position_ = static_cast<std::uint64_t>(target);
    return target;
}

}  // namespace px
