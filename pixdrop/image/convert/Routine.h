#pragma once

// The steps every conversion routine shares: check the source, size and allocate the result,
// convert, fill Dest.

#include <cstdlib>
#include <string>

#include "pixdrop/image/BitsGuard.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/SizeMath.h"

namespace px {

// Refuses a source the routine does not take; nothing has been allocated yet.
inline void RequireSource(bool accepted, const char* message) {
    if (!accepted) throw EPxDIBBadDIBType(message);
}

inline bool IsFormat(const TPxDIBInfos& infos, std::uint16_t bitCount, std::uint32_t compression) {
    const BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    return h.biBitCount == bitCount && h.biCompression == compression;
}

// The check of the routines that take exactly one bit count and compression.
inline void RequireFormat(const TPxDIBInfos& source, std::uint16_t bitCount, std::uint32_t compression,
                          const char* routine) {
    if (!IsFormat(source, bitCount, compression))
        throw EPxDIBBadDIBType(std::string(routine) + ": Invalid Bitcount & Compression Combination");
}

struct TPxGeometry {
    std::int32_t width;
    std::int32_t rows;
    std::int32_t sourceStride;
    std::int32_t resultStride;
    std::int32_t resultSize;
};

// Geometry of an uncompressed result of resultBits from source. An image whose result would not
// fit the model is refused before anything is allocated.
inline TPxGeometry ResultGeometry(const TPxDIBInfos& source, int resultBits, const char* routine) {
    const BITMAPINFOHEADER& h = source.BitmapInfo.bmiHeader;
    const auto size = ImageBytes(h.biWidth, h.biHeight, resultBits);
    if (!size) throw EPxDIBInvalidDIB(std::string(routine) + ": Image is Too Large");
    return {h.biWidth, static_cast<std::int32_t>(std::llabs(h.biHeight)), GetRowBytes(h.biWidth, h.biBitCount),
            GetRowBytes(h.biWidth, resultBits), *size};
}

// Allocates a zero-filled result of size bytes, lets convert(bits) fill it and then fills dest:
// the source's record with the new buffer, bit count and compression. On failure the buffer goes.
template <class Convert>
void ProduceResult(const TPxDIBInfos& source, TPxDIBInfos& dest, std::int32_t size, int resultBits,
                   std::uint32_t resultCompression, Convert&& convert) {
    TPxDIBInfos fresh{};
    TPxBitsGuard guard(fresh);
    guard.Allocate(size);
    convert(fresh.Bits);
    dest = source;
    dest.BitsSize = fresh.BitsSize;
    dest.FileMap = fresh.FileMap;
    dest.Bits = fresh.Bits;
    BITMAPINFOHEADER& h = dest.BitmapInfo.bmiHeader;
    h.biBitCount = static_cast<std::uint16_t>(resultBits);
    h.biCompression = resultCompression;
    h.biSizeImage = resultCompression == BI_RGB ? 0 : static_cast<std::uint32_t>(size);
    guard.HandOver();
}

}  // namespace px
