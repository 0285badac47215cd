// RLE encoding: uncompressed 8- and 4-bit rows to RLE8 and RLE4 code streams. Only encoded runs,
// absolute runs, ends of line and the end of bitmap are written; never a delta.

#include <algorithm>
#include <cstring>
#include <memory>

#include "pixdrop/image/convert/Conversions.h"
#include "pixdrop/image/convert/Routine.h"
#include "pixdrop/platform/Uninitialized.h"

namespace px {

namespace {

// Builds the code stream of one image in a work buffer of the uncompressed size. A unit is what
// the encoder compares: a pixel for RLE8, a byte of two pixels for RLE4.
template <int Bits>
class RleEncoder {
public:
    static constexpr int kMaxHeld = Bits == 8 ? 255 : 127;

    RleEncoder(std::int32_t width, std::int64_t capacity, const char* routine)
        : width_(width),
          capacity_(capacity),
          routine_(routine),
          buffer_(px::MakeUninitialized<std::uint8_t[]>(static_cast<std::size_t>(capacity))) {}

    void EncodeRow(const std::uint8_t* row) {
        enum { kEmpty, kSingle, kRun, kLiteral } state = kEmpty;
        row_ = row;
        done_ = 0;
        const std::int32_t units = Bits == 8 ? width_ : (width_ + 1) / 2;
        for (std::int32_t i = 0; i < units; ++i) {
            const std::uint8_t u = row[i];
            switch (state) {
                case kEmpty:
                    Hold(i);
                    state = kSingle;
                    break;
                case kSingle:
                    if (u == row[heldStart_]) {
                        StartRun(u);
                        state = kRun;
                    } else {
                        heldLength_ = 2;
                        state = kLiteral;
                    }
                    break;
                case kRun:
                    if (runCount_ < kMaxHeld && u == runValue_) {
                        ++runCount_;
                    } else {
                        WriteRun(runValue_, runCount_);
                        Hold(i);
                        state = kSingle;
                    }
                    break;
                case kLiteral: {
                    const bool repeats = u == row[heldStart_ + heldLength_ - 1];
                    if (!repeats && heldLength_ < kMaxHeld) {
                        ++heldLength_;
                    } else if (!repeats) {
                        WriteAbsolute();
                        Hold(i);
                        state = kSingle;
                    } else {
                        // The repeated unit leaves the literal and opens a run with u.
                        --heldLength_;
                        WriteAbsolute();
                        StartRun(u);
                        state = kRun;
                    }
                    break;
                }
            }
        }
        switch (state) {
            case kEmpty:
                break;
            case kSingle:
                WriteRun(row[heldStart_], 1);
                break;
            case kRun:
                WriteRun(runValue_, runCount_);
                break;
            case kLiteral:
                WriteAbsolute();
                break;
        }
        Require(4);
        Put(0);
        Put(0);
    }

    void EndOfBitmap() {
        Require(2);
        Put(0);
        Put(1);
    }

    const std::uint8_t* Data() const { return buffer_.get(); }
    std::int32_t Used() const { return static_cast<std::int32_t>(used_); }

private:
    void Hold(std::int32_t index) {
        heldStart_ = index;
        heldLength_ = 1;
    }

    void StartRun(std::uint8_t value) {
        runValue_ = value;
        runCount_ = 2;
    }

    // Every step keeps room for the codes that must still follow it.
    void Require(std::int64_t room) {
        if (capacity_ - used_ < room) throw EPxDIBCompressionFailed(std::string(routine_) + ": Compression Failed");
    }

    void Put(std::uint8_t byte) { buffer_[static_cast<std::size_t>(used_++)] = byte; }

    // Pixels a code of n units covers: in RLE4 the last unit of an odd-width row holds one.
    int PixelsOf(int n) {
        if constexpr (Bits == 8) return n;
        const int pixels = std::min(2 * n, width_ - done_);
        done_ += pixels;
        return pixels;
    }

    void WriteRun(std::uint8_t value, int n) {
        Require(6);
        Put(static_cast<std::uint8_t>(PixelsOf(n)));
        Put(value);
    }

    void WriteAbsolute() {
        if (heldLength_ <= 0) DIBAssert(false, (std::string(routine_) + ": WriteAbsolute Error").c_str());
        Require((heldLength_ + 1) / 2 * 2 + 6);
        // Absolute runs of fewer than three pixels do not exist: 0 1 and 0 2 mean other things.
        if (heldLength_ < (Bits == 8 ? 3 : 2)) {
            for (int k = 0; k < heldLength_; ++k) WriteRun(row_[heldStart_ + k], 1);
            return;
        }
        Put(0);
        Put(static_cast<std::uint8_t>(PixelsOf(heldLength_)));
        std::memcpy(&buffer_[static_cast<std::size_t>(used_)], row_ + heldStart_,
                    static_cast<std::size_t>(heldLength_));
        used_ += heldLength_;
        if (heldLength_ % 2 != 0) Put(0);
    }

    const std::int32_t width_;
    const std::int64_t capacity_;
    const char* const routine_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::int64_t used_ = 0;

    const std::uint8_t* row_ = nullptr;
    std::int32_t heldStart_ = 0;
    int heldLength_ = 0;
    std::uint8_t runValue_ = 0;
    int runCount_ = 0;
    int done_ = 0;  // RLE4: pixels of the row already coded
};

template <int Bits>
void Encode(const TPxDIBInfos& source, TPxDIBInfos& dest, std::uint32_t compression, const char* routine) {
    RequireFormat(source, Bits, BI_RGB, routine);
    const TPxGeometry g = ResultGeometry(source, Bits, routine);
    RleEncoder<Bits> encoder(g.width, g.resultSize, routine);
    // The stream is always bottom-up.
    const bool topDown = source.BitmapInfo.bmiHeader.biHeight < 0;
    for (std::int32_t y = 0; y < g.rows; ++y) {
        const std::int32_t stored = topDown ? g.rows - 1 - y : y;
        encoder.EncodeRow(source.Bits + static_cast<std::int64_t>(g.sourceStride) * stored);
    }
    encoder.EndOfBitmap();

    ProduceResult(source, dest, encoder.Used(), Bits, compression, [&](std::uint8_t* bits) {
        std::memcpy(bits, encoder.Data(), static_cast<std::size_t>(encoder.Used()));
    });
    dest.BitmapInfo.bmiHeader.biHeight = g.rows;
}

}  // namespace

void Convert8BitRGBTo8BitRLE(const TPxDIBInfos& Source, TPxDIBInfos& Dest) {
    Encode<8>(Source, Dest, BI_RLE8, "Convert8BitRGBTo8BitRLE");
}

void Convert4BitRGBTo4BitRLE(const TPxDIBInfos& Source, TPxDIBInfos& Dest) {
    Encode<4>(Source, Dest, BI_RLE4, "Convert4BitRGBTo4BitRLE");
}

}  // namespace px
