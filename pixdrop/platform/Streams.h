#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace px {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream. Read/Write move what they can and say how much; ReadBuffer/WriteBuffer
// move exactly what is asked or raise EReadError/EWriteError.
class TStream {
public:
    virtual ~TStream() = default;

    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    // Returns the new position from the beginning.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    void ReadBuffer(void* buffer, std::size_t count);
    void WriteBuffer(const void* buffer, std::size_t count);

    std::int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    std::int64_t GetSize();
};

// A file opened by name for reading; files are written through TOutputFileStream. A FIFO
// without a writer is refused when it is opened.
class TFileStream final : public TStream {
public:
    enum Mode { fmOpenRead };

    TFileStream(const std::string& fileName, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    // Writes nothing: the file is open for reading.
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Seeking forward on a pipe or device that cannot seek reads and drops the bytes.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

private:
    // Reads of a few bytes (headers, colour tables) are served from one larger read ahead.
    static constexpr std::size_t kReadAhead = 1 << 16;

    std::size_t ReadFromFile(std::uint8_t* out, std::size_t count);
    // Moves the file's own position; -1 when it cannot, with unseekable set for a pipe or device.
    std::int64_t SeekFile(std::int64_t offset, TSeekOrigin origin, bool& unseekable);
    std::size_t Buffered() const { return aheadEnd_ - aheadAt_; }

    int fd_;
    std::int64_t position_ = 0;  // where the reader is, read-ahead bytes not counted
    std::unique_ptr<std::uint8_t[]> ahead_;
    std::size_t aheadAt_ = 0;
    std::size_t aheadEnd_ = 0;
};

// A growable block of memory, readable and writable.
class TMemoryStream final : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::span<const std::uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

    const std::vector<std::uint8_t>& Bytes() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
    // 64 bits, so that a seek far past the end is not cut short by a 32-bit size_t.
    std::uint64_t position_ = 0;
};

}  // namespace px
