// RLE decoding: RLE8 and RLE4 code streams to uncompressed rows of the same depth.

#include <span>
#include <string>

#include "pixdrop/format/DibRle.h"
#include "pixdrop/image/convert/Conversions.h"
#include "pixdrop/image/convert/Routine.h"

namespace px {

namespace {

// One pass over the code stream with sink, which is strict or passes the codes on to strict, whose
// fault is raised. A stream that runs out before its end-of-bitmap code ends there: a code whose
// bytes are not all in the buffer is not carried out, though an absolute run whose two code bytes
// already put it out of bounds is refused. The bad-data cases are numbered from firstCase in the
// order of RleFault.
template <int Bits, bool Write, class Sink>
void Walk(const TPxDIBInfos& source, const StrictRleSink<Bits, Write>& strict, Sink& sink, const char* routine,
          int firstCase) {
    WalkRle<Bits>(std::span(source.Bits, static_cast<std::size_t>(source.BitsSize)), sink);
    if (strict.Fault() == RleFault::kNone) return;
    const int badCase = firstCase + static_cast<int>(strict.Fault()) - static_cast<int>(RleFault::kEndOfLine);
    throw EPxDIBInvalidDIB(std::string(routine) + ": Bad RLE Data " + std::to_string(badCase));
}

// Without Write the pass only checks the codes, and bits is not touched.
template <int Bits, bool Write>
void Decode(const TPxDIBInfos& source, std::uint8_t* bits, const TPxGeometry& g, const char* routine, int firstCase) {
    StrictRleSink<Bits, Write> sink(bits, g.resultStride, g.width, g.rows);
    Walk(source, sink, sink, routine, firstCase);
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
void IndexRows(const TPxDIBInfos& source, std::uint32_t compression, const char* routine, int firstCase,
               std::span<RleRowStart> starts) {
    RequireFormat(source, Bits, compression, routine);
    const TPxGeometry g = ResultGeometry(source, Bits, routine);
    RleRowIndexer indexer(StrictRleSink<Bits, false>(nullptr, g.resultStride, g.width, g.rows), starts);
    Walk(source, indexer.Inner(), indexer, routine, firstCase);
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

void Index8BitRLERows(const TPxDIBInfos& Source, std::span<RleRowStart> Starts) {
    IndexRows<8>(Source, BI_RLE8, kRle8Routine, 1, Starts);
}

void Index4BitRLERows(const TPxDIBInfos& Source, std::span<RleRowStart> Starts) {
    IndexRows<4>(Source, BI_RLE4, kRle4Routine, 5, Starts);
}

}  // namespace px
