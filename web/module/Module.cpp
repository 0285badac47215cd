// The library's one job for a web page: a BMP file's bytes in, the PPM file's bytes out, or the
// message the command line gives for that file. The page's script reaches it through loader.mjs.

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "app/drop/Messages.h"
#include "app/drop/PpmRows.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/RgbRows.h"
#include "pixdrop/platform/Streams.h"
#include "pixdrop/platform/Uninitialized.h"

namespace {

// The file's bytes where the script put them, read in place rather than copied once more.
class TByteStream final : public px::TStream {
public:
    TByteStream(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(static_cast<std::int64_t>(size)) {}

    std::size_t Read(void* buffer, std::size_t count) override {
        if (position_ >= size_) return 0;
        const std::size_t got = std::min(count, static_cast<std::size_t>(size_ - position_));
        std::memcpy(buffer, bytes_ + position_, got);
        position_ += static_cast<std::int64_t>(got);
        return got;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    // As a file: a seek past the end is allowed, and reading there gives nothing.
    std::int64_t Seek(std::int64_t offset, px::TSeekOrigin origin) override {
        const std::int64_t base = origin == px::TSeekOrigin::soBeginning ? 0
                                  : origin == px::TSeekOrigin::soCurrent ? position_
                                                                         : size_;
        if (base + offset < 0) return -1;
        position_ = base + offset;
        return position_;
    }

private:
    const std::uint8_t* bytes_;
    std::int64_t size_;
    std::int64_t position_ = 0;
};

// What the last conversion made: the PPM file, or the message.
std::unique_ptr<std::uint8_t[]> result;
std::size_t resultSize = 0;

void Release() {
    result.reset();
    resultSize = 0;
}

// A result of size bytes, left uninitialised for the caller to fill.
std::uint8_t* MakeResult(std::size_t size) {
    Release();
    result = px::MakeUninitialized<std::uint8_t[]>(size);
    resultSize = size;
    return result.get();
}

void Fail(const std::string& message) { std::memcpy(MakeResult(message.size()), message.data(), message.size()); }

}  // namespace

extern "C" {

// Converts the BMP file of size bytes at bmp, a block from malloc that this takes over: it is freed
// once the picture is loaded, so that the file and the PPM are never held at once. Returns 1 with
// the PPM file as the result, or 0 with the message as the result.
EMSCRIPTEN_KEEPALIVE int pixdrop_convert(std::uint8_t* bmp, std::size_t size) {
    std::unique_ptr<std::uint8_t, decltype(&std::free)> file(bmp, &std::free);
    Release();
    try {
        px::TPxDIB image;
        {
            TByteStream stream(file.get(), size);
            image.LoadFromStream(stream);
        }
        file.reset();
        const px::TPxRgbRows rows(image);
        const std::string header = pixdrop::PpmHeader(rows.Width(), rows.Height());
        // Counted in 64 bits: a 1-bit picture within the library's limits can have more pixels than a
        // 32-bit size_t counts bytes of its PPM.
        const std::uint64_t rowBytes = std::uint64_t{3} * static_cast<std::uint64_t>(rows.Width());
        const std::uint64_t bytes = header.size() + rowBytes * static_cast<std::uint64_t>(rows.Height());
        if (bytes > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
        // Each row is made in its place in the file.
        std::uint8_t* ppm = MakeResult(static_cast<std::size_t>(bytes));
        std::memcpy(ppm, header.data(), header.size());
        for (std::int32_t y = 0; y < rows.Height(); ++y)
            rows.Read(y, ppm + header.size() + rowBytes * static_cast<std::uint64_t>(y));
        return 1;
    } catch (const std::bad_alloc&) {
        // The library's own refusals name what they could not make; this is the module's memory.
        Fail("Out of memory: the picture and its PPM file do not fit in the browser's memory");
    } catch (...) {
        Fail(pixdrop::MessageOf(std::current_exception()));
    }
    return 0;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* pixdrop_result() { return result.get(); }

EMSCRIPTEN_KEEPALIVE std::size_t pixdrop_result_size() { return resultSize; }

// Gives the result's memory back once the script has copied it.
EMSCRIPTEN_KEEPALIVE void pixdrop_release() { Release(); }
}
