// RLE decoding: RLE8 and RLE4 code streams to uncompressed rows of the same depth.

#include <cstring>

#include "image/convert/Conversions.h"
#include "image/convert/Routine.h"

namespace px {

namespace {

// Writes pixels of one depth into a zero-filled row. x only grows within a row, so a nibble
// never needs clearing before it is set.
template <int Bits>
struct PixelWriter;

template <>
struct PixelWriter<8> {
    static std::int64_t RowBound(std::int32_t width) { return width; }
    static std::int64_t AbsoluteBytes(int n) { return (n + 1) / 2 * 2; }
    static void Run(std::uint8_t* row, std::int64_t x, int n, std::uint8_t v) { std::memset(row + x, v, n); }
    static void Absolute(std::uint8_t* row, std::int64_t x, int n, const std::uint8_t* data) {
        std::memcpy(row + x, data, n);
    }
};

template <>
struct PixelWriter<4> {
    // Runs may fill the padding nibble of an odd width.
    static std::int64_t RowBound(std::int32_t width) { return (static_cast<std::int64_t>(width) + 1) / 2 * 2; }
    static std::int64_t AbsoluteBytes(int n) { return (n * 4 + 15) / 16 * 2; }
    static void Put(std::uint8_t* row, std::int64_t x, std::uint8_t index) {
        row[x >> 1] = static_cast<std::uint8_t>((x & 1) ? (row[x >> 1] & 0xF0) | index : (row[x >> 1] & 0x0F) | (index << 4));
    }
    // Whole bytes are stored at once; a run or literal starting on an odd pixel is a nibble out of
    // step with the bytes it fills, so its bytes are the codes' nibbles shifted by one.
    static void Run(std::uint8_t* row, std::int64_t x, int n, std::uint8_t v) {
        std::uint8_t pattern = v;
        if (x & 1) {
            Put(row, x++, v >> 4);
            --n;
            pattern = static_cast<std::uint8_t>(v << 4 | v >> 4);
        }
        std::memset(row + (x >> 1), pattern, static_cast<std::size_t>(n >> 1));
        if (n & 1) Put(row, x + n - 1, pattern >> 4);
    }
    static void Absolute(std::uint8_t* row, std::int64_t x, int n, const std::uint8_t* data) {
        if (!(x & 1)) {
            std::memcpy(row + (x >> 1), data, static_cast<std::size_t>(n >> 1));
            if (n & 1) Put(row, x + n - 1, data[n >> 1] >> 4);
            return;
        }
        Put(row, x, data[0] >> 4);
        std::uint8_t* out = row + ((x + 1) >> 1);
        const int pairs = (n - 1) >> 1;
        for (int k = 0; k < pairs; ++k) out[k] = static_cast<std::uint8_t>(data[k] << 4 | data[k + 1] >> 4);
        if ((n - 1) & 1) Put(row, x + n - 1, data[pairs] & 0x0F);
    }
};

// Bad-data cases, counted from the decoder's first case number.
enum BadData { kEndOfLine = 0, kDelta = 1, kAbsolute = 2, kEncoded = 3 };

// One pass over the code stream. A stream that runs out before its end-of-bitmap code ends
// there: a code whose bytes are not all in the buffer is not carried out, though an absolute run
// whose two code bytes already put it out of bounds is refused. Without Write the pass only
// checks the codes, and bits is not touched.
template <int Bits, bool Write>
void Decode(const TPxDIBInfos& source, std::uint8_t* bits, const TPxGeometry& g, const char* routine,
            int firstCase) {
    using Writer = PixelWriter<Bits>;
    const auto bad = [&](BadData which) {
        return EPxDIBInvalidDIB(std::string(routine) + ": Bad RLE Data " + std::to_string(firstCase + which));
    };
    const std::int64_t bound = Writer::RowBound(g.width);
    const std::uint8_t* p = source.Bits;
    const std::uint8_t* const end = p + source.BitsSize;
    std::int64_t x = 0;
    std::int64_t y = 0;
    const auto row = [&] { return bits + y * g.resultStride; };

    while (end - p >= 2) {
        const int first = p[0];
        const int second = p[1];
        p += 2;
        if (first != 0) {
            if (x + first > bound || y >= g.rows) throw bad(kEncoded);
            if constexpr (Write) Writer::Run(row(), x, first, static_cast<std::uint8_t>(second));
            x += first;
            continue;
        }
        switch (second) {
            case 0:  // end of line
                x = 0;
                if (++y > g.rows) throw bad(kEndOfLine);
                break;
            case 1:  // end of bitmap
                return;
            case 2:  // delta
                if (end - p < 2) return;
                x += p[0];
                y += p[1];
                p += 2;
                if (x > bound || y > g.rows) throw bad(kDelta);
                break;
            default: {  // absolute run
                if (x + second > bound || y >= g.rows) throw bad(kAbsolute);
                const std::int64_t dataBytes = Writer::AbsoluteBytes(second);
                if (end - p < dataBytes) return;
                if constexpr (Write) Writer::Absolute(row(), x, second, p);
                x += second;
                p += dataBytes;
                break;
            }
        }
    }
}

// Codes that would be refused are refused before the result is made: a few bytes of codes can
// declare a picture of gigabytes.
template <int Bits>
TPxGeometry CheckDecoding(const TPxDIBInfos& source, std::uint32_t compression, const char* routine, int firstCase) {
    RequireFormat(source, Bits, compression, routine);
    const TPxGeometry g = ResultGeometry(source, Bits, routine);
    Decode<Bits, false>(source, nullptr, g, routine, firstCase);
    return g;
}

template <int Bits>
void DecodeRoutine(const TPxDIBInfos& source, TPxDIBInfos& dest, std::uint32_t compression, const char* routine,
                   int firstCase) {
    const TPxGeometry g = CheckDecoding<Bits>(source, compression, routine, firstCase);
    ProduceResult(source, dest, g.resultSize, Bits, BI_RGB,
                  [&](std::uint8_t* bits) { Decode<Bits, true>(source, bits, g, routine, firstCase); });
}

constexpr const char* kRle8Routine = "Convert8BitRLETo8BitRGB";
constexpr const char* kRle4Routine = "Convert4BitRLETo4BitRGB";

}  // namespace

void Convert8BitRLETo8BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest) {
    DecodeRoutine<8>(Source, Dest, BI_RLE8, kRle8Routine, 1);
}

void Convert4BitRLETo4BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest) {
    DecodeRoutine<4>(Source, Dest, BI_RLE4, kRle4Routine, 5);
}

void Check8BitRLETo8BitRGB(const TPxDIBInfos& Source) { CheckDecoding<8>(Source, BI_RLE8, kRle8Routine, 1); }

void Check4BitRLETo4BitRGB(const TPxDIBInfos& Source) { CheckDecoding<4>(Source, BI_RLE4, kRle4Routine, 5); }

}  // namespace px
