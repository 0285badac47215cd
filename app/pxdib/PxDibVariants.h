#pragma once

// The BMP variants that pxdib reads and the library does not: OS/2 2.x headers of 16 to 64 bytes
// and the OS/2 habits of the file header, 2 bits a pixel, RLE24, Huffman 1D, alpha bit fields, 64
// bits, embedded JPEG and PNG files and the pictures of a bitmap array. Each is said again as a file
// with a 40-byte header the library reads, before the library sees it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pixdrop {

// Whether the file is an OS/2 bitmap array, which is always a variant.
bool IsBitmapArray(std::span<const std::uint8_t> head);

// How a file is stored when it is a variant, from its first bytes (px::kHeadBytes or all of a
// shorter file); nothing for a file that goes to the library as it is. In a bitmap array, of the
// picture at index (from 0), which DecodeVariant has found.
std::optional<std::string> VariantOf(std::span<const std::uint8_t> head, std::int64_t fileSize, std::size_t index = 0);

// The whole file said again in the 40-byte form; in a bitmap array, its picture at index. Raises
// px::EPxDIBInvalidDIB for a picture that does not fit the library's limits, before anything the
// size of the picture is allocated, and for an index past the array's last picture.
std::vector<std::uint8_t> DecodeVariant(std::span<const std::uint8_t> file, std::size_t index = 0);

}  // namespace pixdrop
