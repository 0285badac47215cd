#pragma once

// Builds BMP files byte by byte, so that a test case is one row of a table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pxtest {

using Bytes = std::vector<std::uint8_t>;

struct BmpSpec {
    std::uint32_t headerSize = 40;  // 40 writes an info header, 12 a core header, others a stub of that size
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t clrUsed = 0;
    std::uint16_t planes = 1;
    std::uint32_t sizeImage = 0;
    std::vector<std::uint32_t> masks;   // written right after the header, as given
    std::vector<std::uint32_t> colors;  // 0x00RRGGBB, written as RGBQUAD (RGBTRIPLE for a core header)
    std::uint32_t gap = 0;              // filler bytes (0xEE) between colour table and pixels
    Bytes pixels;
    std::optional<std::uint32_t> bfSize;     // default: the real length
    std::optional<std::uint32_t> bfOffBits;  // default: where the pixels start
    std::string signature = "BM";
};

Bytes BuildBmp(const BmpSpec& spec);

// A packed DIB, as the clipboard holds one: the file without its 14-byte file header.
Bytes Packed(const BmpSpec& spec);

// Pixel rows in file order, each padded to a multiple of four bytes.
// 24 bits: 0xRRGGBB values; 16/32 bits: raw little-endian values; 1/4/8 bits: indices.
Bytes Rows(int bitCount, const std::vector<std::vector<std::uint32_t>>& rows);

// Colours for colour tables, 0x00RRGGBB, no two alike.
std::vector<std::uint32_t> DistinctColors(int count);

// The little-endian 32-bit field at byte at of a file.
inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

}  // namespace pxtest
