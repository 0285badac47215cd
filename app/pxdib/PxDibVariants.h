#pragma once

// The BMP variants that pxdib reads and the library does not: OS/2 2.x headers of 16 to 64 bytes
// and the OS/2 habits of the file header, 2 bits a pixel, RLE24 and the bitmap array's first
// picture. Each is said again as a file with a 40-byte header the library reads, before the
// library sees it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pixdrop {

// How a file is stored when it is a variant, from its first bytes (px::kHeadBytes or all of a
// shorter file); nothing for a file that goes to the library as it is.
std::optional<std::string> VariantOf(std::span<const std::uint8_t> head, std::int64_t fileSize);

// The whole file said again in the 40-byte form. Raises px::EPxDIBInvalidDIB for a picture that
// does not fit the library's limits, before anything the size of the picture is allocated.
std::vector<std::uint8_t> DecodeVariant(std::span<const std::uint8_t> file);

}  // namespace pixdrop
