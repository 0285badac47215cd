/*
 * Converts between little-endian byte blocks and native integers by shifting single bytes, so the
 * result depends neither on the host's byte order nor on pointer alignment. The header decoder and
 * encoder are built on these helpers and walk the same field offsets, so the two must be changed
 * together. Colour slots can be viewed as raw bytes for filling and read back as one 32-bit value,
 * which is how bit masks stored there are fetched.
 */
#pragma once

// Little-endian fields of file and clipboard structures, read from and written to byte blocks.

#include <cstdint>
#include <span>

#include "image/PxDIB.h"

namespace px {

inline std::uint16_t LoadLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The top byte is cast before its shift because p[3] promotes to int, where 0x80 << 24 does not
// fit; the bytes 00 00 00 80 give 0x80000000.
inline std::uint32_t LoadLE32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void StoreLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void StoreLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline constexpr std::size_t kInfoHeaderBytes = 40;
inline constexpr std::size_t kCoreHeaderBytes = 12;

// The 40-byte header from its file form (the first four bytes, biSize, included).
inline BITMAPINFOHEADER DecodeInfoHeader(std::span<const std::uint8_t, kInfoHeaderBytes> b) {
    BITMAPINFOHEADER h;
    h.biSize = LoadLE32(&b[0]);
    h.biWidth = static_cast<std::int32_t>(LoadLE32(&b[4]));
    h.biHeight = static_cast<std::int32_t>(LoadLE32(&b[8]));
    h.biPlanes = LoadLE16(&b[12]);
    h.biBitCount = LoadLE16(&b[14]);
    h.biCompression = LoadLE32(&b[16]);
    h.biSizeImage = LoadLE32(&b[20]);
    h.biXPelsPerMeter = static_cast<std::int32_t>(LoadLE32(&b[24]));
    h.biYPelsPerMeter = static_cast<std::int32_t>(LoadLE32(&b[28]));
    h.biClrUsed = LoadLE32(&b[32]);
    h.biClrImportant = LoadLE32(&b[36]);
    return h;
}

// biSize is written as h holds it, not forced to 40, so the caller must have set it.
inline void EncodeInfoHeader(const BITMAPINFOHEADER& h, std::span<std::uint8_t, kInfoHeaderBytes> b) {
    StoreLE32(&b[0], h.biSize);
    StoreLE32(&b[4], static_cast<std::uint32_t>(h.biWidth));
    StoreLE32(&b[8], static_cast<std::uint32_t>(h.biHeight));
    StoreLE16(&b[12], h.biPlanes);
    StoreLE16(&b[14], h.biBitCount);
    StoreLE32(&b[16], h.biCompression);
    StoreLE32(&b[20], h.biSizeImage);
    StoreLE32(&b[24], static_cast<std::uint32_t>(h.biXPelsPerMeter));
    StoreLE32(&b[28], static_cast<std::uint32_t>(h.biYPelsPerMeter));
    StoreLE32(&b[32], h.biClrUsed);
    StoreLE32(&b[36], h.biClrImportant);
}

// The colour area as raw bytes: headers and triples are read straight into it.
inline std::uint8_t* ColorAreaBytes(TPxBitmapInfo& info) { return reinterpret_cast<std::uint8_t*>(info.bmiColors); }

// slot must lie within bmiColors; a slot whose bytes are 00 F8 00 00 yields the mask 0xF800.
inline std::uint32_t ColorSlotValue(const TPxBitmapInfo& info, int slot) {
    return LoadLE32(reinterpret_cast<const std::uint8_t*>(&info.bmiColors[slot]));
}

}  // namespace px
