#pragma once

// RLE8 and RLE4 code streams: one walker over the codes, and the sinks that act on them.
//
// The walker keeps the position, pixel x of row y in storage order, both from 0, and shows each
// code to its sink at the position where the code starts; the sink answers whether the walk goes
// on. A sink has:
//   bool Run(x, y, n, value)       n pixels of one value (RLE4: its high and low nibble in turn)
//   bool Absolute(x, y, n, data)   n pixels given one by one, data their padded bytes
//   bool EndOfLine(y, next)        the position is now pixel 0 of row y, and the codes go on at byte next
//   bool Delta(x, y, next)         the position is now pixel x of row y, and the codes go on at byte next
// The walk ends at the end-of-bitmap code or where the stream does: a code whose bytes are not all
// there is not shown, except an absolute run, whose data is then shown cut short.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "pixdrop/format/DibLayout.h"

namespace px {

// Bytes of the data of an absolute run of n pixels, padded to whole 16-bit words.
template <int Bits>
constexpr std::int64_t RleAbsoluteBytes(std::int64_t n) {
    static_assert(Bits == 4 || Bits == 8);
    return Bits == 8 ? (n + 1) / 2 * 2 : (n + 3) / 4 * 2;
}

template <int Bits, class Sink>
void WalkRle(std::span<const std::uint8_t> codes, Sink& sink) {
    const std::uint8_t* p = codes.data();
    const std::uint8_t* const end = p + codes.size();
    std::int64_t x = 0;
    std::int64_t y = 0;
    while (end - p >= 2) {
        const int first = p[0];
        const int second = p[1];
        p += 2;
        if (first != 0) {
            if (!sink.Run(x, y, first, static_cast<std::uint8_t>(second))) return;
            x += first;
            continue;
        }
        switch (second) {
            case 0:  // end of line
                x = 0;
                if (!sink.EndOfLine(++y, static_cast<std::size_t>(p - codes.data()))) return;
                break;
            case 1:  // end of bitmap
                return;
            case 2:  // delta
                if (end - p < 2) return;
                x += p[0];
                y += p[1];
                p += 2;
                if (!sink.Delta(x, y, static_cast<std::size_t>(p - codes.data()))) return;
                break;
            default: {  // absolute run
                const std::int64_t bytes = RleAbsoluteBytes<Bits>(second);
                const std::int64_t present = std::min<std::int64_t>(bytes, end - p);
                if (!sink.Absolute(x, y, second, std::span(p, static_cast<std::size_t>(present))) || present < bytes)
                    return;
                x += second;
                p += bytes;
                break;
            }
        }
    }
}

// What a strict sink found wrong, by the kind of code.
enum class RleFault : std::uint8_t { kNone, kEndOfLine, kDelta, kAbsolute, kEncoded };

// The strict reading, of a decoder: a code that reaches beyond the picture is a fault and ends the
// walk before anything of it is written. A row is Width pixels long, for RLE4 rounded up to even
// (a run may fill the padding nibble of an odd width); runs end at most at the row's end, no pixel
// lands in row Rows or beyond, an end of line or a delta may reach row Rows. An absolute run cut
// short by the end of the stream is not written. Without Write the walk only checks, and bits may be null.
template <int Bits, bool Write>
class StrictRleSink {
public:
    StrictRleSink(std::uint8_t* bits, std::int64_t stride, std::int32_t width, std::int64_t rows)
        : bits_(bits), stride_(stride), bound_(Bits == 8 ? width : (std::int64_t{width} + 1) / 2 * 2), rows_(rows) {}

    RleFault Fault() const { return fault_; }

    bool Run(std::int64_t x, std::int64_t y, int n, std::uint8_t value) {
        if (x + n > bound_ || y >= rows_) return Refuse(RleFault::kEncoded);
        if constexpr (Write) FillRun(bits_ + y * stride_, x, n, value);
        return true;
    }

    bool Absolute(std::int64_t x, std::int64_t y, int n, std::span<const std::uint8_t> data) {
        if (x + n > bound_ || y >= rows_) return Refuse(RleFault::kAbsolute);
        if (static_cast<std::int64_t>(data.size()) < RleAbsoluteBytes<Bits>(n)) return false;
        if constexpr (Write) CopyAbsolute(bits_ + y * stride_, x, n, data.data());
        return true;
    }

    bool EndOfLine(std::int64_t y, std::size_t) { return y <= rows_ || Refuse(RleFault::kEndOfLine); }

    bool Delta(std::int64_t x, std::int64_t y, std::size_t) {
        return (x <= bound_ && y <= rows_) || Refuse(RleFault::kDelta);
    }

private:
    bool Refuse(RleFault fault) {
        fault_ = fault;
        return false;
    }

    // A run or literal that starts on an odd RLE4 pixel is a nibble out of step with the bytes it
    // fills, so those bytes are its nibbles shifted by one.
    static void FillRun(std::uint8_t* row, std::int64_t x, int n, std::uint8_t v) {
        if constexpr (Bits == 8) {
            std::memset(row + x, v, static_cast<std::size_t>(n));
        } else {
            std::uint8_t pattern = v;
            if (x & 1) {
                PutIndex<4>(row, x++, v >> 4);
                --n;
                pattern = static_cast<std::uint8_t>(v << 4 | v >> 4);
            }
            std::memset(row + (x >> 1), pattern, static_cast<std::size_t>(n >> 1));
            if (n & 1) PutIndex<4>(row, x + n - 1, pattern >> 4);
        }
    }

    static void CopyAbsolute(std::uint8_t* row, std::int64_t x, int n, const std::uint8_t* data) {
        if constexpr (Bits == 8) {
            std::memcpy(row + x, data, static_cast<std::size_t>(n));
        } else if (!(x & 1)) {
            std::memcpy(row + (x >> 1), data, static_cast<std::size_t>(n >> 1));
            if (n & 1) PutIndex<4>(row, x + n - 1, data[n >> 1] >> 4);
        } else {
            PutIndex<4>(row, x, data[0] >> 4);
            std::uint8_t* out = row + ((x + 1) >> 1);
            const int pairs = (n - 1) >> 1;
            for (int k = 0; k < pairs; ++k) out[k] = static_cast<std::uint8_t>(data[k] << 4 | data[k + 1] >> 4);
            if ((n - 1) & 1) PutIndex<4>(row, x + n - 1, data[pairs] & 0x0F);
        }
    }

    std::uint8_t* bits_;
    std::int64_t stride_;
    std::int64_t bound_;
    std::int64_t rows_;
    RleFault fault_ = RleFault::kNone;
};

// Where each row's codes begin: the first code after the one that moved the position into the row,
// and the pixel the position is at there (0, or where a delta put it). A row's codes are all
// together, since the position only moves on down the rows. A row the position never moves into has
// none.
struct RleRowStart {
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::uint32_t offset = kNone;
    std::int32_t x = 0;
};

// Notes the start of each of the rows 0..starts.size() - 1 in starts (which start as kNone), passing
// the codes on to a sink of its own (a strict one, whose refusals end the walk), so that rows can be
// read one by one straight from the codes.
template <class Sink>
class RleRowIndexer {
public:
    RleRowIndexer(const Sink& sink, std::span<RleRowStart> starts) : sink_(sink), starts_(starts) {
        if (!starts_.empty()) starts_[0] = {0, 0};
    }

    const Sink& Inner() const { return sink_; }

    bool Run(std::int64_t x, std::int64_t y, int n, std::uint8_t value) { return sink_.Run(x, y, n, value); }
    bool Absolute(std::int64_t x, std::int64_t y, int n, std::span<const std::uint8_t> data) {
        return sink_.Absolute(x, y, n, data);
    }
    bool EndOfLine(std::int64_t y, std::size_t next) { return sink_.EndOfLine(y, next) && Enter(0, y, next); }
    bool Delta(std::int64_t x, std::int64_t y, std::size_t next) {
        return sink_.Delta(x, y, next) && (y == row_ || Enter(x, y, next));
    }

private:
    bool Enter(std::int64_t x, std::int64_t y, std::size_t next) {
        row_ = y;
        if (y < static_cast<std::int64_t>(starts_.size()))
            starts_[static_cast<std::size_t>(y)] = {static_cast<std::uint32_t>(next), static_cast<std::int32_t>(x)};
        return true;
    }

    Sink sink_;
    std::span<RleRowStart> starts_;
    std::int64_t row_ = 0;
};

// The lenient reading, of a drawing that trusts the stream for nothing: of what the codes paint,
// the pixels in storage rows firstRow..lastRow and columns firstColumn..lastColumn (a band within
// the picture) are written into band, one index a byte, lastColumn - firstColumn + 1 bytes a row;
// everything else is dropped, and the walk ends once it has moved below the band. An absolute run
// cut short by the end of the stream is written as far as its data goes.
template <int Bits>
class LenientRleSink {
public:
    LenientRleSink(std::uint8_t* band, std::int64_t firstRow, std::int64_t lastRow, std::int32_t firstColumn,
                   std::int32_t lastColumn)
        : band_(band),
          firstRow_(firstRow),
          lastRow_(lastRow),
          firstColumn_(firstColumn),
          lastColumn_(lastColumn),
          bandWidth_(std::int64_t{lastColumn} - firstColumn + 1) {}

    bool Run(std::int64_t x, std::int64_t y, int n, std::uint8_t value) {
        if (y < firstRow_ || y > lastRow_) return true;
        const std::int64_t from = std::max<std::int64_t>(x, firstColumn_);
        const std::int64_t to = std::min<std::int64_t>(x + n, std::int64_t{lastColumn_} + 1);
        std::uint8_t* out = Row(y);
        if constexpr (Bits == 8) {
            if (from < to) std::memset(out + (from - firstColumn_), value, static_cast<std::size_t>(to - from));
        } else {
            const std::uint8_t nibbles[2] = {static_cast<std::uint8_t>(value >> 4),
                                             static_cast<std::uint8_t>(value & 0x0F)};
            for (std::int64_t c = from; c < to; ++c) out[c - firstColumn_] = nibbles[(c - x) & 1];
        }
        return true;
    }

    bool Absolute(std::int64_t x, std::int64_t y, int n, std::span<const std::uint8_t> data) {
        const std::int64_t given =
            Bits == 8 ? static_cast<std::int64_t>(data.size()) : 2 * static_cast<std::int64_t>(data.size());
        const std::int64_t count = std::min<std::int64_t>(n, given);
        if (y >= firstRow_ && y <= lastRow_) {
            const std::int64_t from = std::max<std::int64_t>(x, firstColumn_);
            const std::int64_t to = std::min<std::int64_t>(x + count, std::int64_t{lastColumn_} + 1);
            std::uint8_t* out = Row(y);
            for (std::int64_t c = from; c < to; ++c) {
                const std::int64_t i = c - x;
                out[c - firstColumn_] = static_cast<std::uint8_t>(Bits == 8 ? data[static_cast<std::size_t>(i)]
                                                                            : GetIndex<4>(data.data(), i));
            }
        }
        return count == n;
    }

    bool EndOfLine(std::int64_t y, std::size_t) const { return y <= lastRow_; }

    bool Delta(std::int64_t, std::int64_t y, std::size_t) const { return y <= lastRow_; }

private:
    std::uint8_t* Row(std::int64_t y) const { return band_ + (y - firstRow_) * bandWidth_; }

    std::uint8_t* band_;
    std::int64_t firstRow_;
    std::int64_t lastRow_;
    std::int32_t firstColumn_;
    std::int32_t lastColumn_;
    std::int64_t bandWidth_;
};

}  // namespace px
